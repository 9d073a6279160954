#pragma once
// CWideString: the program's text value. A heap buffer of UTF-16 code units in native byte order,
// always zero-terminated and never null, with its length in code units. Copies are deep. The class
// knows nothing of surrogate pairs: lengths, indexes and counts are code units.
// Thread: any; a string reached by several threads is guarded by its holder's lock.

#include <cstdarg>

class CWideString {
public:
    CWideString();
    // From zero-terminated UTF-8; null or invalid UTF-8 gives the empty string.
    explicit CWideString(const char* utf8);
    // From zero-terminated UTF-16, copied up to the terminator; null gives the empty string.
    CWideString(const char16_t* text);
    // From `count` UTF-16 units (stands for the platform string object); null gives the empty string.
    CWideString(const char16_t* units, int count);
    CWideString(const CWideString& other);
    CWideString(CWideString&& other) noexcept;
    ~CWideString();

    int GetLength() const { return m_length; }
    // No range test: 0 <= index <= length (index length gives the terminator).
    char16_t GetAt(int index) const { return m_buffer[index]; }
    const char16_t* GetString() const { return m_buffer; }
    const char16_t* GetData() const { return m_buffer; }
    // For changing units in place, never the length.
    char16_t* GetBuffer();

    // Searches return an index in code units, or -1. A negative start searches from 0; a null text
    // is never found; an empty text is found at the start (ReverseFind: at the length).
    int FindChar(char16_t unit) const;
    int FindChar(char16_t unit, int start) const;
    int Find(const char16_t* text) const;
    int Find(const char16_t* text, int start) const;
    int ReverseFind(char16_t unit) const;
    int ReverseFind(const char16_t* text) const;

    bool operator==(const CWideString& other) const;
    bool operator!=(const CWideString& other) const;
    // Against a null text both are false.
    bool operator==(const char16_t* text) const;
    bool operator!=(const char16_t* text) const;

    CWideString operator+(const CWideString& other) const;
    CWideString operator+(const char16_t* text) const;
    // Count below 1 gives the empty string; index and count outside the text are cut to it.
    CWideString Mid(int index, int count) const;
    CWideString Left(int count) const;
    CWideString Right(int count) const;

    CWideString& operator+=(const CWideString& other);
    CWideString& operator+=(const char16_t* text);
    CWideString& operator=(const CWideString& other);
    CWideString& operator=(CWideString&& other) noexcept;
    // A null text leaves the string unchanged.
    CWideString& operator=(const char16_t* text);
    // Inserts before the unit at `index` (index == length appends; outside 0..length is cut to it).
    // Returns 0.
    int Insert(int index, char16_t unit);
    int Insert(int index, const CWideString& other);
    // Removes `count` units from `index`, cut at the end. A negative index, an index at or past the
    // length or a count below 1 removes nothing. Returns the new length.
    int Delete(int index, int count);
    // printf conventions with %S for UTF-16 text and %s for UTF-8 text (see WStrPrintf); replaces the
    // content. Returns the new length, or 0 with the string unchanged when the format cannot be
    // processed.
    int Format(const char16_t* format, ...);
    int FormatV(const char16_t* format, va_list args);

    // The text as UTF-8 (for file system and platform calls).
    // Returns: a new array released with delete[]; never null.
    char* ToUTF8() const;

private:
    void Assign(const char16_t* units, int count);
    // Replaces units [index, index + removed) with `count` units of `units`.
    void Replace(int index, int removed, const char16_t* units, int count);

    // Spare room after the terminator is kept so that appends do not copy the text each time;
    // capacity 0 marks the shared empty buffer, which is never written or released.
    char16_t* m_buffer;
    int m_length;
    int m_capacity;
};
