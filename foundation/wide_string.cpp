#include "foundation/wide_string.h"

#include "foundation/text_format.h"
#include "foundation/wstr.h"

#include <cstring>
#include <string>

namespace {

// The buffer of every empty string that never held text; never written (changes allocate first).
char16_t g_empty[1] = {0};

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

CWideString::CWideString() : m_buffer(g_empty), m_length(0), m_capacity(0) {}

CWideString::CWideString(const char* utf8) : CWideString()
{
    char16_t* text = utf8 ? UTF8ToWStr(utf8) : nullptr;
    if (text)
        Assign(text, WStrLen(text));
    delete[] text;
}

CWideString::CWideString(const char16_t* text) : CWideString()
{
    if (text)
        Assign(text, WStrLen(text));
}

CWideString::CWideString(const char16_t* units, int count) : CWideString()
{
    if (units && count > 0)
        Assign(units, count);
}

CWideString::CWideString(const CWideString& other) : CWideString() { Assign(other.m_buffer, other.m_length); }

CWideString::CWideString(CWideString&& other) noexcept
    : m_buffer(other.m_buffer), m_length(other.m_length), m_capacity(other.m_capacity)
{
    other.m_buffer = g_empty;
    other.m_length = 0;
    other.m_capacity = 0;
}

CWideString::~CWideString()
{
    if (m_capacity)
        delete[] m_buffer;
}

// An empty string that still uses the shared empty buffer gets a buffer of its own first, so a
// stray write cannot reach other strings.
char16_t* CWideString::GetBuffer()
{
    if (m_capacity == 0) {
        m_buffer = new char16_t[1];
        m_buffer[0] = 0;
        m_capacity = 1;
    }
    return m_buffer;
}

// ---- Search

int CWideString::FindChar(char16_t unit) const { return FindChar(unit, 0); }

// A negative start searches from 0.
int CWideString::FindChar(char16_t unit, int start) const
{
    for (int i = start < 0 ? 0 : start; i < m_length; ++i)
        if (m_buffer[i] == unit)
            return i;
    return -1;
}

int CWideString::Find(const char16_t* text) const { return Find(text, 0); }

int CWideString::Find(const char16_t* text, int start) const
{
    if (!text)
        return -1;
    if (start < 0)
        start = 0;
    int count = WStrLen(text);
    for (int i = start; i <= m_length - count; ++i)
        if (std::memcmp(m_buffer + i, text, count * sizeof(char16_t)) == 0)
            return i;
    return -1;
}

int CWideString::ReverseFind(char16_t unit) const
{
    for (int i = m_length - 1; i >= 0; --i)
        if (m_buffer[i] == unit)
            return i;
    return -1;
}

int CWideString::ReverseFind(const char16_t* text) const
{
    if (!text)
        return -1;
    int count = WStrLen(text);
    for (int i = m_length - count; i >= 0; --i)
        if (std::memcmp(m_buffer + i, text, count * sizeof(char16_t)) == 0)
            return i;
    return -1;
}

// ---- Comparison

bool CWideString::operator==(const CWideString& other) const
{
    return m_length == other.m_length && std::memcmp(m_buffer, other.m_buffer, m_length * sizeof(char16_t)) == 0;
}

bool CWideString::operator!=(const CWideString& other) const { return !(*this == other); }

bool CWideString::operator==(const char16_t* text) const { return text && WStrCmp(m_buffer, text) == 0; }

bool CWideString::operator!=(const char16_t* text) const { return text && WStrCmp(m_buffer, text) != 0; }

// ---- New strings

CWideString CWideString::operator+(const CWideString& other) const
{
    CWideString result(*this);
    result += other;
    return result;
}

CWideString CWideString::operator+(const char16_t* text) const
{
    CWideString result(*this);
    result += text;
    return result;
}

// Index and count outside the text are cut to it.
CWideString CWideString::Mid(int index, int count) const
{
    if (count < 1)
        return CWideString();
    index = Clamp(index, 0, m_length);
    count = Clamp(count, 0, m_length - index);
    return CWideString(m_buffer + index, count);
}

CWideString CWideString::Left(int count) const { return Mid(0, count); }

CWideString CWideString::Right(int count) const
{
    if (count < 1)
        return CWideString();
    count = Clamp(count, 0, m_length);
    return CWideString(m_buffer + m_length - count, count);
}

// ---- Changes

CWideString& CWideString::operator+=(const CWideString& other)
{
    Replace(m_length, 0, other.m_buffer, other.m_length);
    return *this;
}

CWideString& CWideString::operator+=(const char16_t* text)
{
    if (text)
        Replace(m_length, 0, text, WStrLen(text));
    return *this;
}

CWideString& CWideString::operator=(const CWideString& other)
{
    if (this != &other)
        Assign(other.m_buffer, other.m_length);
    return *this;
}

CWideString& CWideString::operator=(CWideString&& other) noexcept
{
    if (this != &other) {
        if (m_capacity)
            delete[] m_buffer;
        m_buffer = other.m_buffer;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        other.m_buffer = g_empty;
        other.m_length = 0;
        other.m_capacity = 0;
    }
    return *this;
}

CWideString& CWideString::operator=(const char16_t* text)
{
    if (text)
        Assign(text, WStrLen(text));
    return *this;
}

// An index outside 0..length is cut to it.
int CWideString::Insert(int index, char16_t unit)
{
    Replace(Clamp(index, 0, m_length), 0, &unit, 1);
    return 0;
}

int CWideString::Insert(int index, const CWideString& other)
{
    Replace(Clamp(index, 0, m_length), 0, other.m_buffer, other.m_length);
    return 0;
}

// An index past the end or a negative count removes nothing.
int CWideString::Delete(int index, int count)
{
    if (index < 0 || index >= m_length || count <= 0)
        return m_length;
    if (count > m_length - index)
        count = m_length - index;
    Replace(index, count, nullptr, 0);
    return m_length;
}

int CWideString::Format(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = FormatV(format, args);
    va_end(args);
    return length;
}

int CWideString::FormatV(const char16_t* format, va_list args)
{
    std::u16string text;
    if (!FormatUTF16(format, args, &text))
        return 0;
    Assign(text.data(), static_cast<int>(text.size()));
    return m_length;
}

char* CWideString::ToUTF8() const { return WStrToUTF8(m_buffer); }

// ---- Storage

void CWideString::Assign(const char16_t* units, int count) { Replace(0, m_length, units, count); }

// The source may lie inside this string's own buffer: a new buffer is filled before the old one is
// released, and within the buffer the units move with memmove.
void CWideString::Replace(int index, int removed, const char16_t* units, int count)
{
    int length = m_length - removed + count;
    int tail = m_length - index - removed;
    if (length == 0 && m_capacity == 0)
        return;  // stays on the shared empty buffer
    if (length + 1 > m_capacity) {
        // Growth by half again keeps a run of appends linear.
        long long wanted = static_cast<long long>(m_capacity) + m_capacity / 2;
        int capacity = wanted > length + 1 && wanted < 0x7FFFFFFF ? static_cast<int>(wanted) : length + 1;
        if (m_length == 0 || (index == 0 && removed == m_length))
            capacity = length + 1;  // a fresh value: exact size
        char16_t* buffer = new char16_t[capacity];
        std::memcpy(buffer, m_buffer, index * sizeof(char16_t));
        if (count)
            std::memcpy(buffer + index, units, count * sizeof(char16_t));
        std::memcpy(buffer + index + count, m_buffer + index + removed, tail * sizeof(char16_t));
        buffer[length] = 0;
        if (m_capacity)
            delete[] m_buffer;
        m_buffer = buffer;
        m_capacity = capacity;
    } else {
        // Inserted units that come from this buffer after the insertion point move with the tail.
        std::u16string copy;
        if (count && units >= m_buffer && units < m_buffer + m_capacity) {
            copy.assign(units, count);
            units = copy.data();
        }
        std::memmove(m_buffer + index + count, m_buffer + index + removed, tail * sizeof(char16_t));
        if (count)
            std::memcpy(m_buffer + index, units, count * sizeof(char16_t));
        m_buffer[length] = 0;
    }
    m_length = length;
}
