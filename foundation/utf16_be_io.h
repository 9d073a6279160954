#pragma once
// Big-endian UTF-16 text on stdio streams, as the text record files hold it.
// Thread: one thread per stream.

#include <cstdint>
#include <cstdio>

// Writes every unit of a zero-terminated text. Returns: -1 for null text, 0 for an empty one, else
// the units written.
int WriteUTF16BE(const char16_t* text, FILE* stream);
// Returns: 1 when the unit was written, else 0.
int WriteUInt16BE(uint16_t value, FILE* stream);
// Returns: the unit, 0 when nothing (or one byte) could be read.
uint16_t ReadUInt16BE(FILE* stream);
// Reads units into `buffer` while `count` lasts: a line feed is stored and ends the line (the result
// points at it); when the count runs out the result points one past the last unit stored. A zero unit
// (also the end of the file) stores 0 and answers null. The line is not terminated here.
char16_t* ReadLineUTF16BE(char16_t* buffer, int count, FILE* stream);
