#pragma once
// Free functions on zero-terminated UTF-16 text (native byte order), the companions of CWideString
// for code that works on raw buffers. A function that returns new text returns an array that the
// caller releases with delete[]; functions that work in place return the text they were given.
// Thread: any; all functions are re-entrant.

#include <cstdarg>
#include <cstdint>
#include <cstdio>

// Length, copy, case.
int WStrLen(const char16_t* text);                                     // 0 for null
char16_t* WStrDup(const char16_t* text);                               // null for null
char16_t* WStrCpy(char16_t* dest, const char16_t* src);                // returns the terminator written
char16_t* WStrNCpy(char16_t* dest, const char16_t* src, int n);        // returns just past the last unit copied
void WStrCat(char16_t* dest, const char16_t* src);
char16_t* WStrToLower(char16_t* text);                                 // in place, no locale
char16_t* WStrToUpper(char16_t* text);
const char16_t* WStrStr(const char16_t* text, const char16_t* pattern);
char16_t* WStrStr(char16_t* text, const char16_t* pattern);
// Case mapping of one unit (simple mapping, one unit to one unit).
char16_t WCharToLower(char16_t unit);
char16_t WCharToUpper(char16_t unit);

// Comparisons: -1, 0 or 1.
int WStrCmp(const char16_t* a, const char16_t* b);
int WStrNCmp(const char16_t* a, const char16_t* b, int n);
int WStrICmp(const char16_t* a, const char16_t* b);
int WStrNICmp(const char16_t* a, const char16_t* b, int n);

// strtok on UTF-16 with the scan position kept by the caller (`*saved`), so scans on different
// threads or nested scans do not disturb each other. Pass the text to start, null to continue.
char16_t* WStrTok(char16_t* text, const char16_t* delimiters, char16_t** saved);

// Conversions; each result is a new array, null for a null input.
char* WStrToUTF8(const char16_t* text, int* outLength = nullptr);     // outLength counts the terminator
char16_t* UTF8ToWStr(const char* text);                                // invalid UTF-8 gives null
void UTF8ToWStrBuffer(const char* text, char16_t* buffer, int capacity);
char* WStrToMacRoman(const char16_t* text);                            // all or nothing
char16_t* MacRomanToWStr(const char* text);
char* WStrToLatin1(const char16_t* text);                              // ISO 8859-1, all or nothing
char16_t* Latin1ToWStr(const char* text);                              // decodes Windows code page 1252
char16_t* NumberToWStr(uint32_t value);

// Formatting: C printf conventions (flags, width, precision; d i u x X o c f e g s S p %%, length
// modifiers h l ll z), %S takes UTF-16 text, numbers always in the C locale.
int WStrPrintf(char16_t* buffer, int capacity, const char16_t* format, ...);
int WStrVPrintf(char16_t* buffer, int capacity, const char16_t* format, va_list args);
int WStrSprintf(char16_t* buffer, const char16_t* format, ...);
int WStrFormatLength(const char16_t* format, ...);                      // units + 1, 0 on a bad format
int WStrVFormatLength(const char16_t* format, va_list args);
// Formats into a new array sized by the formatted length; null when the format cannot be processed.
char16_t* WStrFormatNew(const char16_t* format, ...);

// Numbers and characters.
int WStrToInt(const char16_t* text);
double WStrToDouble(const char16_t* text);
bool WStrIsDigit(char16_t unit);

// Path and stream wrappers: UTF-16 paths converted to UTF-8 for the C library.
FILE* WFOpen(const char16_t* path, const char16_t* mode);
int WRename(const char16_t* from, const char16_t* to);
int WUnlink(const char16_t* path);
int WRmDir(const char16_t* path);
void WMakeWritable(const char16_t* path);
int WFPutString(const char16_t* text, FILE* stream);
int WFPutChar(char16_t unit, FILE* stream);
char16_t* WFGetLine(char16_t* buffer, int capacity, FILE* stream);
