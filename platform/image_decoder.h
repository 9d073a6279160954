#pragma once
// Picture decoding for album art: JPEG through libjpeg and PNG through libpng, from a stdio file
// positioned at the picture's first byte, into 0xRRGGBB pixels. Pictures larger than a side limit are
// refused before any pixel memory is taken (a damaged or hostile tag cannot ask for gigabytes), and a
// decoding error comes back as a status, never as a crash.
// Thread: any; each call is independent.

#include <cstdint>
#include <cstdio>
#include <vector>

namespace platform {

enum class ImageStatus {
    kOk = 0,
    kCorrupt,      // the data is damaged or not of that format
    kTooLarge,     // wider or taller than the side limit
    kUnsupported,  // a pixel layout the conversion does not know (the picture stays blank)
};

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // width x height, row by row, 0xRRGGBB
};

constexpr int kMaxImageSide = 8192;

// The eight-byte PNG signature.
bool HasPNGSignature(const uint8_t* bytes, size_t count);
// FF D8 FF, the start of every JPEG (JFIF and Exif files alike).
bool HasJPEGSignature(const uint8_t* bytes, size_t count);
// The same tests on a file's next bytes; the file position is restored.
bool FileHasPNGSignature(FILE* file);
bool FileHasJPEGSignature(FILE* file);

// JPEG: three components become RGB, one becomes grey; other component counts leave the rows blank
// (kUnsupported with the size filled in). With `wantedSide` the picture may come out smaller, shrunk
// by 2, 4 or 8 while its longer side stays at least `wantedSide` (much less work for a large picture
// that is scaled down anyway).
ImageStatus DecodeJPEG(FILE* file, DecodedImage* out, int maxSide = kMaxImageSide, int wantedSide = 0);
// PNG: every bit depth and colour type; transparency (alpha channel, or the tRNS chunk of a palette or
// grey picture) is blended onto the bKGD colour, or black without one.
ImageStatus DecodePNG(FILE* file, DecodedImage* out, int maxSide = kMaxImageSide);

}  // namespace platform
