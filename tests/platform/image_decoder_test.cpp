// Album-art decoding: PNG colour types with their transparency rules, JPEG (JFIF and Exif), damaged
// data and oversized pictures. The fixtures are written here: PNG chunk by chunk with zlib, JPEG
// with libjpeg's own compressor.

#include "platform/image_decoder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Most significant byte first, as PNG stores its integers: 0x12345678 becomes 12 34 56 78.
void Put32(Bytes& b, uint32_t v)
{
    for (int s : {24, 16, 8, 0})
        b.push_back(uint8_t(v >> s));
}

// The length counts the data alone, while the CRC covers type and data: for IHDR the length is 13
// and the CRC runs over 17 bytes.
void Chunk(Bytes& png, const char* type, const Bytes& data)
{
    Put32(png, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    Put32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A PNG of `rows` (each row's bytes without the filter byte).
Bytes MakePNG(int width, int height, int depth, int colourType, const std::vector<Bytes>& rows,
              std::vector<std::pair<const char*, Bytes>> extra = {})
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(ihdr, uint32_t(width));
    Put32(ihdr, uint32_t(height));
    // The three zeros are the compression method, the filter method and no interlacing.
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    // Extra chunks go between IHDR and IDAT in the order given, so callers must list PLTE before
    // tRNS and bKGD.
    for (auto& [type, data] : extra)
        Chunk(png, type, data);
    Bytes raw;
    for (const Bytes& row : rows) {
        // Filter type 0 in front of each row means that its bytes are stored unfiltered.
        raw.push_back(0);
        raw.insert(raw.end(), row.begin(), row.end());
    }
    // compressBound gives the worst case; compress then replaces size with the real length, and
    // the resize cuts off the unused tail.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes packed(size);
    compress(packed.data(), &size, raw.data(), uLong(raw.size()));
    packed.resize(size);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});
    return png;
}

// Makes a picture of one flat colour, (200, 40, 90) or grey 200, so a test can check any pixel.
// With jfif false an Exif marker takes the place of the JFIF header.
Bytes MakeJPEG(int width, int height, int components, bool jfif)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and leaves it to the caller, hence the free after the copy;
    // jpeg_destroy_compress does not release it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Needs the input colour space set beforehand. It also turns the JFIF header on, so the
    // override has to follow it.
    jpeg_set_defaults(&info);
    info.write_JFIF_header = jfif ? TRUE : FALSE;
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!jfif) {
        // Markers like this one must be written after jpeg_start_compress and before the first
        // scanline.
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0};
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<unsigned char> row(size_t(width) * size_t(components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x * components + c)] = c == 0 ? 200 : (c == 1 ? 40 : 90);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only once jpeg_finish_compress has run.
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

// The bytes in a temporary file, positioned after `prefix` junk bytes (as a picture inside a tag).
FILE* Open(const Bytes& bytes, size_t prefix = 5)
{
    // The file disappears when closed; the caller owns the handle and must close it.
    FILE* f = std::tmpfile();
    Bytes junk(prefix, 0x55);
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fseek(f, long(prefix), SEEK_SET);
    return f;
}

// Also checks that both signature tests put the file position back: it must still be 5, the
// default prefix, or the decoder would start at the wrong byte.
platform::ImageStatus DecodePNGBytes(const Bytes& bytes, platform::DecodedImage* image, int maxSide = 8192)
{
    FILE* f = Open(bytes);
    EXPECT_TRUE(platform::FileHasPNGSignature(f));
    EXPECT_FALSE(platform::FileHasJPEGSignature(f));
    EXPECT_EQ(std::ftell(f), 5);
    const platform::ImageStatus status = platform::DecodePNG(f, image, maxSide);
    std::fclose(f);
    return status;
}

TEST(ImageDecoderTest, PngColourTypesBlendTransparencyOnTheBackgroundChunk)
{
    platform::DecodedImage image;
    // RGB 8 bits: copied.
    ASSERT_EQ(DecodePNGBytes(MakePNG(2, 1, 8, 2, {{10, 20, 30, 250, 251, 252}}), &image), platform::ImageStatus::kOk);
    EXPECT_EQ(image.width, 2);
    // Pixels are 0xRRGGBB with the top byte zero: 10, 20, 30 gives 0x0A141E.
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0x0A141E, 0xFAFBFC}));
    // RGBA on a bKGD of (0, 0, 255): opaque red stays, transparent shows blue, half mixes.
    ASSERT_EQ(DecodePNGBytes(MakePNG(3, 1, 8, 6, {{255, 0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 128}},
                                     {{"bKGD", {0, 0, 0, 0, 0, 255}}}),
                             &image),
              platform::ImageStatus::kOk);
    // bKGD uses two bytes per channel even at depth 8, so its six bytes hold three values.
    EXPECT_EQ(image.pixels[0], 0xFF0000u);
    EXPECT_EQ(image.pixels[1], 0x0000FFu);
    // Alpha 128 keeps 128 of the red 255 (0x80) and lets 127 of the blue 255 through (0x7F).
    EXPECT_EQ(image.pixels[2], 0x80007Fu);
    // RGBA without bKGD blends onto black.
    ASSERT_EQ(DecodePNGBytes(MakePNG(1, 1, 8, 6, {{200, 100, 50, 0}}), &image), platform::ImageStatus::kOk);
    EXPECT_EQ(image.pixels[0], 0u);
    // 16-bit RGB: the high bytes.
    ASSERT_EQ(DecodePNGBytes(MakePNG(1, 1, 16, 2, {{0x12, 0x99, 0x34, 0x99, 0x56, 0x99}}), &image),
              platform::ImageStatus::kOk);
    // The low bytes tell cutting from rounding: 0x1299 / 257 is about 18.5, which would round up
    // to 0x13.
    EXPECT_EQ(image.pixels[0], 0x123456u);
    // Grey with alpha.
    ASSERT_EQ(DecodePNGBytes(MakePNG(2, 1, 8, 4, {{100, 255, 100, 0}}), &image), platform::ImageStatus::kOk);
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0x646464, 0}));
    // 2-bit grey expands to the full range.
    ASSERT_EQ(DecodePNGBytes(MakePNG(4, 1, 2, 0, {{0x1B}}), &image), platform::ImageStatus::kOk);
    // 0x1B is 00 01 10 11 in bits, the samples 0 to 3, and each is multiplied by 85 (0x55).
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0, 0x555555, 0xAAAAAA, 0xFFFFFF}));
}

TEST(ImageDecoderTest, SixteenColourPalettePngShowsItsColoursAndBlendsTransparentEntries)
{
    // Entry i is (16i, 255 - 16i, i), so entry 3 is (48, 207, 3), or 0x30CF03.
    Bytes plte;
    for (int i = 0; i < 16; ++i)
        plte.insert(plte.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i)});
    // Entry 1 fully transparent, entry 2 half.
    const Bytes trns = {255, 0, 128};
    // tRNS covers three entries; those after it count as opaque. At depth 4 the bytes 0x01 0x23
    // hold the indexes 0, 1, 2, 3, and bKGD is a palette index too.
    platform::DecodedImage image;
    ASSERT_EQ(
        DecodePNGBytes(MakePNG(4, 1, 4, 3, {{0x01, 0x23}}, {{"PLTE", plte}, {"tRNS", trns}, {"bKGD", {3}}}), &image),
        platform::ImageStatus::kOk);
    ASSERT_EQ(image.pixels.size(), 4u);
    EXPECT_EQ(image.pixels[0], 0x00FF00u);
    EXPECT_EQ(image.pixels[1], 0x30CF03u);  // transparent: the background (entry 3)
    // Red, for example: 32 * 128/255 + 48 * 127/255 is about 40, or 0x28.
    EXPECT_EQ(image.pixels[2], 0x28D702u);  // half of entry 2 over entry 3
    EXPECT_EQ(image.pixels[3], 0x30CF03u);
}

TEST(ImageDecoderTest, DamagedTruncatedAndOversizedPicturesGiveAStatus)
{
    platform::DecodedImage image;
    Bytes png = MakePNG(8, 8, 8, 2, std::vector<Bytes>(8, Bytes(24, 7)));
    // The signature takes 8 bytes and IHDR 25, so 40 bytes end inside the header of the IDAT
    // chunk.
    Bytes cut(png.begin(), png.begin() + 40);
    EXPECT_EQ(DecodePNGBytes(cut, &image), platform::ImageStatus::kCorrupt);
    EXPECT_TRUE(image.pixels.empty());
    Bytes broken = png;
    // IEND fills the last 12 bytes and the IDAT CRC the 4 before them, so 20 from the end lies in
    // the data.
    broken[png.size() - 20] ^= 0xFF;  // inside the compressed data: the CRC no longer matches
    EXPECT_EQ(DecodePNGBytes(broken, &image), platform::ImageStatus::kCorrupt);
    // A header that claims 100000 x 100000 pixels is refused before anything is allocated.
    Bytes huge = MakePNG(100000, 100000, 8, 2, {});
    EXPECT_EQ(DecodePNGBytes(huge, &image), platform::ImageStatus::kTooLarge);
    // The same undamaged picture, now refused because its side of 8 exceeds the limit of 4.
    EXPECT_EQ(DecodePNGBytes(png, &image, 4), platform::ImageStatus::kTooLarge);

    Bytes jpeg = MakeJPEG(16, 16, 3, true);
    // The start marker and the JFIF segment take 20 bytes, so the cut falls in the segment after
    // them.
    Bytes junk(jpeg.begin(), jpeg.begin() + 30);
    FILE* f = Open(junk);
    EXPECT_EQ(platform::DecodeJPEG(f, &image), platform::ImageStatus::kCorrupt);
    std::fclose(f);
    // Neither signature matches these bytes. The second decoder starts wherever the first one left
    // the file, which makes no difference in uniform junk.
    f = Open(Bytes(200, 0x33));
    EXPECT_EQ(platform::DecodeJPEG(f, &image), platform::ImageStatus::kCorrupt);
    EXPECT_EQ(platform::DecodePNG(f, &image), platform::ImageStatus::kCorrupt);
    std::fclose(f);
    EXPECT_EQ(platform::DecodeJPEG(nullptr, &image), platform::ImageStatus::kCorrupt);
}

TEST(ImageDecoderTest, JpegDecodesColourAndGreyAndJfifAndExifPassTheSignatureTest)
{
    platform::DecodedImage image;
    for (int components : {3, 1}) {
        FILE* f = Open(MakeJPEG(20, 10, components, true));
        EXPECT_TRUE(platform::FileHasJPEGSignature(f));
        EXPECT_FALSE(platform::FileHasPNGSignature(f));
        ASSERT_EQ(platform::DecodeJPEG(f, &image), platform::ImageStatus::kOk);
        std::fclose(f);
        ASSERT_EQ(image.width, 20);
        ASSERT_EQ(image.height, 10);
        // Pixel 55 is column 15 of row 2 at width 20, which also shows that rows after the first
        // are filled.
        const uint32_t p = image.pixels[55];
        const int r = int(p >> 16), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
        EXPECT_NEAR(r, 200, 4);
        // Grey input has a single component of 200, which must appear in all three channels. The
        // tolerance of 4 allows for JPEG's losses.
        EXPECT_NEAR(g, components == 3 ? 40 : 200, 4);
        EXPECT_NEAR(b, components == 3 ? 90 : 200, 4);
    }
    // An Exif JPEG decodes and is a JPEG by its signature too.
    FILE* f = Open(MakeJPEG(8, 8, 3, false));
    EXPECT_TRUE(platform::FileHasJPEGSignature(f));
    EXPECT_EQ(platform::DecodeJPEG(f, &image), platform::ImageStatus::kOk);
    std::fclose(f);
}

// The wanted size is compared with the longer side; the shorter one may fall below it, as 175 does
// in the first case.
TEST(ImageDecoderTest, AWantedSideShrinksAJpegWhileDecodingButNeverBelowIt)
{
    const struct {
        int width, height, wanted, outWidth, outHeight;
    } cases[] = {
        {1400, 700, 300, 350, 175},   // by 4: by 8 would leave 175 on the longer side
        {600, 600, 300, 300, 300},    // by 2 exactly
        {598, 200, 300, 598, 200},    // by 2 would leave 299
        {200, 100, 300, 200, 100},    // smaller than wanted: as it is
        {2400, 1600, 0, 2400, 1600},  // nothing wanted: full size
    };
    for (const auto& c : cases) {
        platform::DecodedImage image;
        FILE* f = Open(MakeJPEG(c.width, c.height, 3, true));
        // The size limit is passed explicitly because the wanted side comes after it in the
        // argument list.
        ASSERT_EQ(platform::DecodeJPEG(f, &image, platform::kMaxImageSide, c.wanted), platform::ImageStatus::kOk);
        std::fclose(f);
        EXPECT_EQ(image.width, c.outWidth) << c.width << "x" << c.height;
        EXPECT_EQ(image.height, c.outHeight) << c.width << "x" << c.height;
        ASSERT_EQ(image.pixels.size(), size_t(image.width) * size_t(image.height));
        // The last pixel proves that decoding reached the end of the reduced picture; one left at
        // zero would fail.
        EXPECT_NEAR(int(image.pixels.back() >> 16), 200, 4);
    }
}

}  // namespace
