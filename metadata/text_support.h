#pragma once
// Small UTF-16 helpers of the track record: number parsing, lower-casing and number formatting.
// Thread: any; all functions are re-entrant. Numbers are read and written in the C locale.

#include <cstdarg>

namespace metadata_text {

// Leading spaces, an optional sign and decimal digits; 0 for null or no digits.
int ToInt(const char16_t* text);
// A decimal number as strtod reads it in the C locale; 0.0 for null.
double ToDouble(const char16_t* text);
// A new lower-case copy (simple one-to-one case mapping), released with delete[]; null for null.
char16_t* LowerDup(const char16_t* text);
// printf of ASCII format and numbers into `buffer` (capacity in units, at least 1).
// Returns: the units written, without the terminator.
int Format(char16_t* buffer, int capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace metadata_text
