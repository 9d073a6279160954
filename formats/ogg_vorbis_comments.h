#pragma once
// The program's Vorbis comments (finding, building and the overview text are members of the reader,
// COggVorbisInfo, and the writer, COggVorbisTagWriter): the text fields and the program's own data (analysis version, cue
// points and loops, beat grid, overview, gain, video association) as "NAME=value" comments in UTF-8.
// Names compare case-insensitively; a comment counts only when a value follows the "=".
//
// Numbers in the program comments: hexadecimal pairs (upper-case, most significant first) for the
// version and count headers and the overview bytes; decimal lists between "(", "," and ")" for the
// records of the legacy markers and the beat grid. Decimal numbers are always in the C locale.
// Thread: any; the song's setters take their own locks.

#include <cstdint>
#include <string>
#include <vector>

class CSongInfo;

namespace OggVorbisComments {

// Applies `comments`, in order, to the song: the text fields are cleared first; a later comment of
// one name overrides an earlier one. The overview comment is not applied here (DecodeOverview).
void Apply(CSongInfo* song, const std::vector<std::string>& comments);

// The picture of the "METADATA_BLOCK_PICTURE" comments (base64 text of a FLAC picture block): the
// front cover, else the first that decodes. Returns: false without one.
bool DecodePicture(const std::vector<std::string>& comments, std::string* mime, int* type, std::vector<uint8_t>* data);

// Eight upper-case hexadecimal characters of `value`, most significant first.
std::string UInt32ToHexText(uint32_t value);
// The byte of two upper-case hexadecimal characters; other characters count as 0.
uint8_t HexPairToByte(char16_t high, char16_t low);
// The 32-bit number of eight hexadecimal characters; other characters count as 0.
uint32_t HexTextToUInt32(const char* text);

}  // namespace OggVorbisComments
