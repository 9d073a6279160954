#pragma once
// The printf engine behind CWideString::Format and the WStr formatting functions: C printf
// conventions on a UTF-16 format, %S for UTF-16 text, %s for UTF-8 text, numbers in the C locale
// whatever the process locale is.
// Thread: any; re-entrant.

#include <cstdarg>
#include <string>

// Appends the formatted text to `out`. The arguments are read from a copy of `args`, so the caller
// may format the same list again.
// A format fails, with `out` left as it was, when it is null, a conversion is unknown (also %n), a
// '%' has no conversion, a width or precision is above kMaxFormatField, or the text would reach 2^31
// units. An embedded zero (from %c with 0) is part of the result.
// Returns: true when the whole format was processed.
bool FormatUTF16(const char16_t* format, va_list args, std::u16string* out);

// Widths and precisions above this are refused rather than producing huge texts.
constexpr int kMaxFormatField = 1000000;
