#pragma once
// Finding and decoding a song's embedded picture: the picture of its ID3 tag ("APIC" / "PIC" frame;
// PNG by its signature whatever the MIME type, JPEG by the MIME type "image/jpeg" or "image/jpg") or
// its first MP4 cover item (PNG, or a JPEG) or, without one, the picture file kept beside the MP4's
// sidecar. Used by the deck's picture display and the library's album-art cache. IsJPEGFile,
// IsPNGFile and IsImageFile test a file's first bytes.
// Thread: any; a song's file is opened through its access count.

#include "platform/image_decoder.h"

class CSongInfo;

enum class SongArtResult {
    kNoArt,    // no picture of a known kind in the file (or no readable file)
    kDecoded,  // `out` holds the picture (a pixel layout the decoder does not know leaves it blank)
    kCorrupt,  // a picture is there but cannot be decoded (damaged, or wider or taller than allowed)
};

// Reads the song's tags when needed (ID3 songs), finds the picture and decodes it into `out`. With
// `wantedSide` a large JPEG may come out shrunk (by 2, 4 or 8), its longer side at least that.
SongArtResult LoadSongArt(CSongInfo* song, platform::DecodedImage* out, int wantedSide = 0);

bool IsJPEGFile(const char* path);
bool IsPNGFile(const char* path);
bool IsImageFile(const char* path);
bool IsImageFile(const char16_t* path);
