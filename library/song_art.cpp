/*
 * Locates a song's picture and decodes it. LoadSongArt takes one of three routes by the song's
 * type: MP4 cover or sidecar picture, Ogg comment, or ID3 frame. Each route leaves `picture` as
 * the stream to read and sets at most one of `png` and `jpeg`; a shared tail then decodes, closes
 * what was opened and drops the song reference. The small file tests answer false for a null path
 * or a file that cannot be opened.
 */
#include "library/song_art.h"

#include "formats/ogg_vorbis_comments.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/qt_info.h"
#include "foundation/wstr.h"
#include "metadata/song_info.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

template <bool (*Test)(FILE*)>
bool TestFile(const char* path)
{
    if (!path)
        return false;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    const bool result = Test(f);
    std::fclose(f);
    return result;
}

bool IsJpegMime(const char16_t* mime)
{
    if (!mime)
        return false;
    std::string lower;
    // A character outside ASCII becomes '?', which matches neither name and keeps tolower within
    // its valid range. "IMAGE/JPG" passes; a type with anything after it does not.
    for (const char16_t* p = mime; *p; ++p)
        lower.push_back(*p < 0x80 ? char(std::tolower(int(*p))) : '?');
    return lower == "image/jpeg" || lower == "image/jpg";
}

bool IsPictureFrame(const char id[4])
{
    auto is = [&](int i, char c) { return std::tolower(static_cast<unsigned char>(id[i])) == c; };
    // For "PIC" the fourth byte is not looked at: ID3v2.2 frame names have three characters, and
    // the next byte already belongs to the frame size.
    return (is(0, 'a') && is(1, 'p') && is(2, 'i') && is(3, 'c')) || (is(0, 'p') && is(1, 'i') && is(2, 'c'));
}

}  // namespace

bool IsJPEGFile(const char* path) { return TestFile<platform::FileHasJPEGSignature>(path); }
bool IsPNGFile(const char* path) { return TestFile<platform::FileHasPNGSignature>(path); }
bool IsImageFile(const char* path) { return IsJPEGFile(path) || IsPNGFile(path); }

bool IsImageFile(const char16_t* path)
{
    char* utf8 = path ? WStrToUTF8(path) : nullptr;
    // A null path or failed conversion passes null on, which TestFile answers with false; delete[]
    // accepts null too.
    const bool image = IsImageFile(utf8);
    delete[] utf8;
    return image;
}

SongArtResult LoadSongArt(CSongInfo* song, platform::DecodedImage* out, int wantedSide)
{
    if (!song || !out)
        return SongArtResult::kNoArt;
    *out = platform::DecodedImage{};
    song->AddRef();
    FILE* file = nullptr;
    FILE* picture = nullptr;  // the file at the picture, or a decoded copy of it
    FILE* decoded = nullptr;  // a file of our own: a decoded copy, or a picture file
    bool png = false, jpeg = false;
    if (auto* qt = dynamic_cast<CQtInfo*>(song)) {
        int64_t offset = -1;
        uint64_t size = 0;
        // The file is opened only for a usable offset. If it opens but the seek fails, `file` is
        // set, so the sidecar is not tried and the result is kNoArt.
        if (qt->GetArtworkOffsets(&offset, &size) && offset >= 0 && (file = song->OpenFileForReading()) != nullptr &&
            std::fseek(file, long(offset), SEEK_SET) == 0) {
            picture = file;
            png = platform::FileHasPNGSignature(file);
            jpeg = !png && platform::FileHasJPEGSignature(file);
        } else if (!file) {
            // No cover item: the picture kept beside the song's sidecar (where a song whose file is
            // not rewritten keeps a dropped picture), as named when the sidecar was read.
            const std::u16string path = song->CopySidecarArtPath();
            if (!path.empty()) {
                char* utf8 = WStrToUTF8(path.c_str());
                decoded = utf8 ? std::fopen(utf8, "rb") : nullptr;
                delete[] utf8;
                if (decoded) {
                    picture = decoded;
                    png = platform::FileHasPNGSignature(picture);
                    jpeg = !png && platform::FileHasJPEGSignature(picture);
                }
            }
        }
    } else if (auto* ogg = dynamic_cast<COggVorbisInfo*>(song)) {
        // The picture comment, decoded into a temporary stream.
        std::string mime;
        int type = -1;
        std::vector<uint8_t> bytes;
        if (OggVorbisComments::DecodePicture(ogg->GetComments(), &mime, &type, &bytes) &&
            (decoded = std::tmpfile()) != nullptr) {
            // The flush shows a write error that fwrite's buffer could hide, and the seek is
            // required between writing and reading one stream. On failure `picture` stays null,
            // but `decoded` is still closed below.
            if (std::fwrite(bytes.data(), 1, bytes.size(), decoded) == bytes.size() && std::fflush(decoded) == 0 &&
                std::fseek(decoded, 0, SEEK_SET) == 0) {
                picture = decoded;
                png = platform::FileHasPNGSignature(picture);
                char16_t* wide = UTF8ToWStr(mime.c_str());
                // Here the signature is enough for a JPEG even when the MIME type is wrong; the
                // ID3 route goes by the MIME type alone.
                jpeg = !png && (IsJpegMime(wide) || platform::FileHasJPEGSignature(picture));
                delete[] wide;
            }
        }
    } else if (song->SupportsID3() && song->ReadTags() && song->GetArtFrameOffset() >= 0 &&
               song->GetArtDataOffset() >= 0 && (file = song->OpenFileForReading()) != nullptr) {
        // The bytes at the stored frame offset must spell a picture frame before the data offset
        // is used.
        char id[4] = {};
        if (std::fseek(file, song->GetArtFrameOffset(), SEEK_SET) == 0 && std::fread(id, 1, 4, file) == 4 &&
            IsPictureFrame(id) && std::fseek(file, song->GetArtDataOffset(), SEEK_SET) == 0) {
            // A picture in an unsynchronised tag is read from a copy without the inserted bytes.
            picture = song->GetArtUnsynchronisedEnd() >= 0 ? (decoded = song->DecodeUnsynchronisedArt(file)) : file;
            png = picture && platform::FileHasPNGSignature(picture);
            jpeg = picture && !png && IsJpegMime(song->GetArtMimeType());
        }
    }
    SongArtResult result = SongArtResult::kNoArt;
    if (picture && (png || jpeg)) {
        // `wantedSide` reaches the JPEG decoder only; a PNG is decoded without it.
        const platform::ImageStatus status =
            png ? platform::DecodePNG(picture, out)
                : platform::DecodeJPEG(picture, out, platform::kMaxImageSide, wantedSide);
        if (status == platform::ImageStatus::kOk || status == platform::ImageStatus::kUnsupported) {
            result = SongArtResult::kDecoded;
        } else {
            *out = platform::DecodedImage{};
            result = SongArtResult::kCorrupt;
        }
    }
    // `picture` only aliases one of these two streams and is not closed itself. Both can be open
    // when an unsynchronised tag was copied.
    if (decoded)
        std::fclose(decoded);
    if (file)
        song->CloseFileForReading(file);
    song->Release();
    return result;
}
