#pragma once
// The program's Vorbis comments: the text fields and the program's own data (analysis version, cue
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

// The value of the first comment named `name` (without "="), or null.
const std::string* Find(const std::vector<std::string>& comments, const char* name);
// Applies `comments`, in order, to the song: the text fields are cleared first; a later comment of
// one name overrides an earlier one. The overview comment is not applied here (DecodeOverview).
void Apply(CSongInfo* song, const std::vector<std::string>& comments);
// Fills the song's overview from an overview comment's value. Returns: false without an overview
// record on the song or for a value that is not a version 1.5 overview of full length.
bool DecodeOverview(CSongInfo* song, const std::string& value);
// Edits `comments` for a rewrite: removes the comments the program writes, then appends the song's.
// The comment, year and key go under the name the file used for them ("COMMENT", "DATE", "KEY"),
// replacing the old value; a date keeps its month and day while its year stays. Other comments
// keep their places. An overview comment of the file stays when the song has no
// overview of its own.
void Build(CSongInfo* song, std::vector<std::string>* comments);

// The picture of the "METADATA_BLOCK_PICTURE" comments (base64 text of a FLAC picture block): the
// front cover, else the first that decodes. Returns: false without one.
bool DecodePicture(const std::vector<std::string>& comments, std::string* mime, int* type, std::vector<uint8_t>* data);

// Eight upper-case hexadecimal characters of `value`, most significant first.
std::string HexText(uint32_t value);
// The 32-bit number of eight hexadecimal characters; other characters count as 0.
uint32_t HexTextToUInt32(const char* text);

}  // namespace OggVorbisComments
