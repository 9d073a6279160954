#pragma once
// Free functions on zero-terminated UTF-16 text (native byte order), the companions of CWideString
// for code that works on raw buffers. A function that returns new text returns an array that the
// caller releases with delete[]; functions that work in place return the text they were given.
// Thread: any; all functions are re-entrant.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Length, copy, case.
int WStrLen(const char16_t* text);                       // 0 for null
char16_t* WStrDup(const char16_t* text);                 // null for null
char16_t* WStrCpy(char16_t* dest, const char16_t* src);  // returns the terminator written
// Copies at most n units; a source shorter than n also gets its terminator, a longer one none.
// Null dest gives null; a null source empties dest and returns it.
char16_t* WStrNCpy(char16_t* dest, const char16_t* src, int n);  // returns just past the last unit copied
void WStrCat(char16_t* dest, const char16_t* src);
// In place, no locale, by the one-to-one Unicode mappings of the BMP: a character whose case form
// needs more units (ß -> SS) keeps its form; surrogate units are left alone. Null gives null.
char16_t* WStrToLower(char16_t* text);
char16_t* WStrToUpper(char16_t* text);
// First occurrence or null; an empty pattern matches at the start; null text or pattern gives null.
const char16_t* WStrStr(const char16_t* text, const char16_t* pattern);
char16_t* WStrStr(char16_t* text, const char16_t* pattern);
// Case mapping of one unit (simple mapping, one unit to one unit).
char16_t WCharToLower(char16_t unit);
char16_t WCharToUpper(char16_t unit);
// WCharToLower of each of the `count` units, in place (zero units included, surrogates left alone).
void WUnitsToLower(char16_t* units, size_t count);

// Comparisons: -1, 0 or 1.
int WStrCmp(const char16_t* a, const char16_t* b);
int WStrNCmp(const char16_t* a, const char16_t* b, int n);
// Case-insensitive: simple Unicode case folding of each unit, then unit order.
int WStrICmp(const char16_t* a, const char16_t* b);
int WStrNICmp(const char16_t* a, const char16_t* b, int n);

// strtok on UTF-16 with the scan position kept by the caller (`*saved`), so scans on different
// threads or nested scans do not disturb each other. Pass the text to start, null to continue.
// Leading delimiters are skipped; the delimiter ending a token becomes a zero unit. Returns: the
// token, or null when none remains (also for a null `saved`).
char16_t* WStrTok(char16_t* text, const char16_t* delimiters, char16_t** saved);

// Conversions; each result is a new array, null for a null input.
// An unpaired surrogate becomes U+FFFD.
char* WStrToUTF8(const char16_t* text, int* outLength = nullptr);  // outLength counts the terminator
// Invalid UTF-8 (overlong forms, surrogates, cut sequences, past U+10FFFF) gives null.
char16_t* UTF8ToWStr(const char* text);
// Stores at most capacity - 1 units (never half a surrogate pair) and the terminator; a null or
// invalid text gives the empty string; a null buffer does nothing.
void UTF8ToWStrBuffer(const char* text, char16_t* buffer, int capacity);
// All or nothing: the empty text when any character has no byte in the target encoding.
char* WStrToMacRoman(const char16_t* text);
char16_t* MacRomanToWStr(const char* text);
char* WStrToLatin1(const char16_t* text);  // ISO 8859-1, all or nothing
// Decodes Windows code page 1252; its five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) give the
// code point of the same value, as in ISO 8859-1.
char16_t* Latin1ToWStr(const char* text);
char16_t* NumberToWStr(uint32_t value);  // decimal, "0" for 0

// Formatting: C printf conventions (flags - + space # 0, width, precision, `*`; d i u x X o c f F e
// E g G s S p %%, length modifiers hh h l ll z j t L), numbers always in the C locale. %S and %ls take
// UTF-16 text, %s UTF-8 text (bad bytes show as U+FFFD; its precision bounds the bytes read), %c one
// UTF-16 unit, null text prints "(null)". A format cannot be processed when it is null, has an unknown
// conversion (also %n and the ' flag), ends after '%', or asks for a width or precision above
// 1,000,000.
// WStrPrintf stores at most capacity - 1 units and the terminator. Returns: the units stored, 0 with
// nothing written when the format cannot be processed.
int WStrPrintf(char16_t* buffer, int capacity, const char16_t* format, ...);
int WStrVPrintf(char16_t* buffer, int capacity, const char16_t* format, va_list args);
// Stores the whole result; the caller provides room (size it with WStrFormatLength).
int WStrSprintf(char16_t* buffer, const char16_t* format, ...);
int WStrFormatLength(const char16_t* format, ...);  // units + 1, 0 on a bad format
int WStrVFormatLength(const char16_t* format, va_list args);
// Formats into a new array sized by the formatted length; null when the format cannot be processed.
char16_t* WStrFormatNew(const char16_t* format, ...);

// Numbers and characters.
// Leading white space, sign and ASCII digits; 0 when the text does not begin with a number (also
// null); beyond the 32-bit range INT_MAX or INT_MIN.
int WStrToInt(const char16_t* text);
// Leading white space, sign, digits with "." and an optional exponent, read in the C locale; 0.0
// when the text does not begin with a number (also null).
double WStrToDouble(const char16_t* text);
bool WStrIsDigit(char16_t unit);  // Unicode Nd set of the BMP

// Path and stream wrappers: UTF-16 paths converted to UTF-8 for the C library; a null path fails
// (null stream, -1, nothing done). WFPutString: 1 when all units were written, else -1; WFPutChar:
// the unit or -1. WMakeWritable sets the owner-write bit when it is clear, keeping the other bits.
// Modes that read ("r", "rb", "r+b") open files and folders only, never blocking on a FIFO or a
// device; "w" and "a" modes are fopen's.
// Thread: any but a real-time one.
FILE* WFOpen(const char16_t* path, const char16_t* mode);
FILE* FOpenExisting(const char* path, const char* mode);
int WRename(const char16_t* from, const char16_t* to);
int WUnlink(const char16_t* path);
int WRmDir(const char16_t* path);
void WMakeWritable(const char16_t* path);
int WFPutString(const char16_t* text, FILE* stream);
int WFPutChar(char16_t unit, FILE* stream);
// Reads native-order units up to and including a line feed, to the end of the stream or until
// capacity - 1 units are read, then terminates. Returns: the buffer, or null (buffer empty) when not
// one unit could be read.
char16_t* WFGetLine(char16_t* buffer, int capacity, FILE* stream);
