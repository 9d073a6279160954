/*
 * Turns a JPEG or PNG stream into packed RGB pixels in two stages. A raw decoder works with
 * malloc'd buffers and leaves its picture in a RawImage; Finish then copies that into the caller's
 * vector and frees it. Library errors jump back into the raw decoder, which releases what it took
 * and reports a corrupt picture. The signature tests only peek, so a caller can choose a decoder
 * and then pass it the same file.
 */
#include "platform/image_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace platform {

namespace {

// The decoders below jump back from the libraries' error handlers with longjmp, so their frames hold
// plain C data only (no object with a destructor is ever skipped); the C++ result is filled afterwards.
struct RawImage {
    // Allocated with calloc and owned by whoever holds the struct until Finish frees it; null when
    // decoding failed.
    uint32_t* pixels;
    int width;
    int height;
};

// The manager must stay the first member: libjpeg hands back only a pointer to it, and
// JpegErrorExit casts that to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this jumps to the setjmp in DecodeJPEGRaw.
void JpegErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void JpegQuiet(j_common_ptr) {}

ImageStatus DecodeJPEGRaw(FILE* file, int maxSide, int wantedSide, RawImage* out)
{
    jpeg_decompress_struct info;
    JpegError error;
    // These are assigned after setjmp, so without volatile their values would be indeterminate
    // after a longjmp and the cleanup could free the wrong address.
    uint32_t* volatile pixels = nullptr;
    JSAMPLE* volatile row = nullptr;
    volatile ImageStatus status = ImageStatus::kOk;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegQuiet;
    // Reached again on each libjpeg error and on a failed allocation below. Both pointers start
    // null, so freeing them is harmless however early the error comes.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        std::free(row);
        return ImageStatus::kCorrupt;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > JDIMENSION(maxSide) ||
        info.image_height > JDIMENSION(maxSide)) {
        jpeg_destroy_decompress(&info);
        return ImageStatus::kTooLarge;
    }
    // Shrunk while decoding (by 2, 4 or 8) as far as the longer side stays at least the wanted one.
    const JDIMENSION longer = std::max(info.image_width, info.image_height);
    unsigned denominator = 1;
    // With a longer side of 3000 and 500 wanted, halving gives 1500, then 750, and both are
    // enough; 375 would be too small, so the denominator stays 4. Division rounds up, as libjpeg's
    // output size does. A wanted side of 0 keeps the full size.
    while (wantedSide > 0 && denominator < 8 &&
           (longer + denominator * 2 - 1) / (denominator * 2) >= JDIMENSION(wantedSide))
        denominator *= 2;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    // The output size and component count are read only now because jpeg_start_decompress computes
    // them from the scale.
    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const int components = info.output_components;
    // Zeroed memory makes a row that is never converted black, which is what an unsupported
    // component count relies on.
    pixels = static_cast<uint32_t*>(std::calloc(size_t(width) * size_t(height), sizeof(uint32_t)));
    row = static_cast<JSAMPLE*>(std::malloc(size_t(width) * size_t(components > 0 ? components : 1)));
    if (!pixels || !row)
        longjmp(error.jump, 1);
    if (components != 1 && components != 3)
        status = ImageStatus::kUnsupported;
    // Rows are read even when their layout is unsupported, since jpeg_finish_decompress raises an
    // error if scanlines are left over.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1)
            break;
        // output_scanline has already moved past the row just read, hence the minus one.
        uint32_t* target = pixels + size_t(info.output_scanline - 1) * size_t(width);
        if (components == 3) {
            for (int x = 0; x < width; ++x)
                target[x] = (uint32_t(row[3 * x]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x + 2];
        } else if (components == 1) {
            for (int x = 0; x < width; ++x)
                target[x] = uint32_t(row[x]) * 0x010101u;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::free(row);
    out->pixels = pixels;
    out->width = width;
    out->height = height;
    return status;
}

// libpng requires its error handler not to return; this lands in the setjmp of DecodePNGRaw.
void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), 1); }
void PngWarning(png_structp, png_const_charp) {}

// Mixes each 8-bit channel by alpha, adding 127 to round to nearest: 200 at alpha 99 over 0 is
// (19800 + 127) / 255 = 78. Alpha 255 gives exactly the colour and alpha 0 exactly the background.
uint32_t Blend(uint32_t rgb, uint32_t alpha, uint32_t background)
{
    uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        const uint32_t c = (rgb >> shift) & 0xFF;
        const uint32_t b = (background >> shift) & 0xFF;
        result |= ((c * alpha + b * (255 - alpha) + 127) / 255) << shift;
    }
    return result;
}

ImageStatus DecodePNGRaw(FILE* file, int maxSide, RawImage* out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return ImageStatus::kCorrupt;
    png_infop info = png_create_info_struct(png);
    uint32_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    png_bytep volatile image = nullptr;
    // A null info skips setjmp and goes straight to the cleanup; later errors arrive here through
    // the jump.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(pixels);
        std::free(rows);
        std::free(image);
        return ImageStatus::kCorrupt;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    if (width == 0 || height == 0 || width > png_uint_32(maxSide) || height > png_uint_32(maxSide)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ImageStatus::kTooLarge;
    }
    // The colour table: the palette, or a grey ramp; entries are opaque unless tRNS says otherwise.
    uint32_t table[256];
    uint8_t tableAlpha[256];
    // Starting with an opaque grey ramp lets palette and grey pixels share the same lookup later;
    // a palette overwrites only the entries it has, and a shorter tRNS list leaves the remaining
    // ones opaque.
    for (int i = 0; i < 256; ++i) {
        table[i] = uint32_t(i) * 0x010101u;
        tableAlpha[i] = 255;
    }
    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &paletteCount)) {
        for (int i = 0; i < paletteCount && i < 256; ++i)
            table[i] = (uint32_t(palette[i].red) << 16) | (uint32_t(palette[i].green) << 8) | palette[i].blue;
    }
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColour = nullptr;
    const bool hasTrans = png_get_tRNS(png, info, &transAlpha, &transCount, &transColour) != 0;
    if (hasTrans && colourType == PNG_COLOR_TYPE_PALETTE && transAlpha) {
        for (int i = 0; i < transCount && i < 256; ++i)
            tableAlpha[i] = transAlpha[i];
    }
    // Grey of `depth` bits to 8 bits.
    const int greyScale = depth >= 8 ? 1 : 255 / ((1 << depth) - 1);
    // Kept in the 8-bit scale the pixels will have after conversion: a 2-bit grey of 2 becomes 2 *
    // 85 = 170, and a 16-bit one keeps its high byte. -1 matches no pixel.
    int transparentGrey = -1;
    if (hasTrans && colourType == PNG_COLOR_TYPE_GRAY && transColour)
        transparentGrey = depth == 16 ? (transColour->gray >> 8) : transColour->gray * greyScale;
    uint32_t background = 0;
    png_color_16p bkgd = nullptr;
    // bKGD is stored in the picture's own format, so it needs the same reduction to 8 bits as the
    // pixels: a palette index is looked up (black if past the palette), grey is scaled, and 16-bit
    // samples keep their high byte.
    if (png_get_bKGD(png, info, &bkgd) && bkgd) {
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            background = bkgd->index < paletteCount ? table[bkgd->index] : 0;
        else if ((colourType & PNG_COLOR_MASK_COLOR) == 0)
            background = uint32_t(depth == 16 ? (bkgd->gray >> 8) : (bkgd->gray * greyScale) & 0xFF) * 0x010101u;
        else if (depth == 16)
            background = (uint32_t(bkgd->red >> 8) << 16) | (uint32_t(bkgd->green >> 8) << 8) | (bkgd->blue >> 8);
        else
            background = (uint32_t(bkgd->red & 0xFF) << 16) | (uint32_t(bkgd->green & 0xFF) << 8) | (bkgd->blue & 0xFF);
    }
    if (depth == 16)
        png_set_strip_16(png);
    // Grey samples are scaled to 0..255, whereas palette indices are only unpacked to one per
    // byte; scaling them would point at the wrong table entries.
    if (depth < 8) {
        if (colourType == PNG_COLOR_TYPE_GRAY)
            png_set_expand_gray_1_2_4_to_8(png);
        else
            png_set_packing(png);
    }
    // Has to follow the transformations above and precede the next two queries, so that the
    // channel count and row size describe the converted rows and the buffers fit them.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    image = static_cast<png_bytep>(std::malloc(rowBytes * height));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    pixels = static_cast<uint32_t*>(std::calloc(size_t(width) * height, sizeof(uint32_t)));
    if (!image || !rows || !pixels)
        longjmp(png_jmpbuf(png), 1);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image + y * rowBytes;
    // Reads the whole picture in one call, which also takes care of interlaced files; that is why
    // all rows are kept in memory.
    png_read_image(png, rows);
    for (png_uint_32 y = 0; y < height; ++y) {
        const png_bytep s = rows[y];
        uint32_t* d = pixels + size_t(y) * width;
        for (png_uint_32 x = 0; x < width; ++x) {
            switch (channels) {
            case 3:
                d[x] = (uint32_t(s[3 * x]) << 16) | (uint32_t(s[3 * x + 1]) << 8) | s[3 * x + 2];
                break;
            case 4:
                d[x] = Blend((uint32_t(s[4 * x]) << 16) | (uint32_t(s[4 * x + 1]) << 8) | s[4 * x + 2], s[4 * x + 3],
                             background);
                break;
            case 1: {
                const int v = s[x];
                // The value is a palette index or an 8-bit grey, and the table serves both. Only
                // grey pictures can set transparentGrey; palette transparency comes from
                // tableAlpha.
                const uint32_t alpha = (transparentGrey >= 0 && v == transparentGrey) ? 0 : tableAlpha[v];
                d[x] = Blend(table[v], alpha, background);
                break;
            }
            case 2:
                d[x] = Blend(uint32_t(s[2 * x]) * 0x010101u, s[2 * x + 1], background);
                break;
            default:
                break;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    std::free(image);
    out->pixels = pixels;
    out->width = int(width);
    out->height = int(height);
    return ImageStatus::kOk;
}

// Clears the result first, so a failure leaves an empty 0 x 0 picture instead of old contents.
// Pixels are copied whenever there are any, whatever the status, which is how an unsupported JPEG
// keeps its size.
ImageStatus Finish(ImageStatus status, RawImage& raw, DecodedImage* out)
{
    out->width = out->height = 0;
    out->pixels.clear();
    if (raw.pixels) {
        out->width = raw.width;
        out->height = raw.height;
        out->pixels.assign(raw.pixels, raw.pixels + size_t(raw.width) * size_t(raw.height));
        std::free(raw.pixels);
    }
    return status;
}

// Puts the position back even after a short read, so a file with fewer than `count` bytes left
// gives false and can still be read from the same place.
bool PeekFile(FILE* file, uint8_t* bytes, size_t count)
{
    if (!file)
        return false;
    const long at = std::ftell(file);
    const bool ok = std::fread(bytes, 1, count, file) == count;
    std::fseek(file, at, SEEK_SET);
    return ok;
}

}  // namespace

bool HasPNGSignature(const uint8_t* bytes, size_t count)
{
    // The count is tested first because png_sig_cmp reads eight bytes; it returns 0 on a match.
    return bytes && count >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool HasJPEGSignature(const uint8_t* bytes, size_t count)
{
    return bytes && count >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool FileHasPNGSignature(FILE* file)
{
    uint8_t bytes[8];
    return PeekFile(file, bytes, sizeof bytes) && HasPNGSignature(bytes, sizeof bytes);
}

bool FileHasJPEGSignature(FILE* file)
{
    uint8_t bytes[3];
    return PeekFile(file, bytes, sizeof bytes) && HasJPEGSignature(bytes, sizeof bytes);
}

ImageStatus DecodeJPEG(FILE* file, DecodedImage* out, int maxSide, int wantedSide)
{
    RawImage raw{nullptr, 0, 0};
    // A null file skips the decoder, and Finish then empties the result because raw holds no
    // pixels.
    const ImageStatus status = file ? DecodeJPEGRaw(file, maxSide, wantedSide, &raw) : ImageStatus::kCorrupt;
    return Finish(status, raw, out);
}

ImageStatus DecodePNG(FILE* file, DecodedImage* out, int maxSide)
{
    RawImage raw{nullptr, 0, 0};
    const ImageStatus status = file ? DecodePNGRaw(file, maxSide, &raw) : ImageStatus::kCorrupt;
    return Finish(status, raw, out);
}

}  // namespace platform
