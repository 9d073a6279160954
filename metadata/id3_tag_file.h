#pragma once
// CID3TagFile: the ID3v2 tag of one track (ID3v2.2, 2.3 and 2.4) and its ID3v1 trailer.
// Thread: one thread at a time per object.

#include <cstdint>

class CSongInfo;

class CID3TagFile {
public:
    // Text encodings of ID3v2 frames.
    enum Encoding : int { kLatin1 = 0, kUTF16 = 1, kUTF16BE = 2, kUTF8 = 3 };

    // Converts `length` bytes in `encoding` up to the first zero (a zero unit for UTF-16). A UTF-16
    // text starting FE FF is big-endian, FF FE little-endian, without a mark big-endian.
    // Returns: a new zero-terminated text (delete[]), never null: empty when nothing converts.
    static char16_t* ConvertText(const uint8_t* bytes, int length, int encoding);
    // Returns: a new copy of `text` in which each pair of adjacent "((" is collapsed to "(".
    static char16_t* StripGenreEscapes(const char16_t* text);
    // For the ID3v1 genre byte printed as "(n)": the list name of n when it is 0..147; otherwise the
    // text after the first ")" (null when there is none or nothing follows); a text not starting with
    // "(" is answered whole. Returns: a new text (delete[]) or null.
    static char16_t* GenreFromReference(const char* text);
};
