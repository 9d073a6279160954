/*
 * Holds the fields of one marker and owns two heap buffers, a name and raw bytes. Construction,
 * copying and Reset delete the old buffers first, which works on a new object because the header
 * starts both pointers as null. The setters replace a buffer with a fresh copy, so two records
 * never share memory.
 */
#include "metadata/song_marker.h"

#include "foundation/wstr.h"

#include <cstring>

CSongMarker::CSongMarker() { Reset(); }

CSongMarker::CSongMarker(const CSongMarker& other) { *this = other; }

CSongMarker& CSongMarker::operator=(const CSongMarker& other)
{
    // Without this test, self-assignment would free the name and bytes before copying them.
    if (this == &other)
        return *this;
    delete[] m_name;
    delete[] m_extra;
    m_name = nullptr;
    m_extra = nullptr;
    m_start = other.m_start;
    m_end = other.m_end;
    m_color = other.m_color;
    m_kind = other.m_kind;
    m_enabled = other.m_enabled;
    m_locked = other.m_locked;
    m_repeat = other.m_repeat;
    m_countdown = other.m_countdown;
    m_extraLength = 0;
    m_name = WStrDup(other.m_name);
    SetExtraData(other.m_extra, other.m_extraLength);
    return *this;
}

CSongMarker::~CSongMarker()
{
    delete[] m_name;
    delete[] m_extra;
}

void CSongMarker::Reset()
{
    m_start = -1;
    m_end = -1;
    m_color = 0;
    m_kind = kUnset;
    m_enabled = 0;
    m_repeat = -1;
    m_countdown = -1;
    m_locked = 0;
    delete[] m_name;
    m_name = nullptr;
    delete[] m_extra;
    m_extra = nullptr;
    m_extraLength = 0;
}

void CSongMarker::SetRepeat(int32_t count)
{
    m_repeat = count;
    m_countdown = count;
}

int32_t CSongMarker::NextRepeat()
{
    if (m_repeat == -1)
        return -1;
    // After SetRepeat(2) the calls return 2, 1, 0, then 2 again: the call that finds 0 reloads the
    // countdown.
    int32_t c = m_countdown;
    if (c != 0) {
        m_countdown = c - 1;
        return c;
    }
    m_countdown = m_repeat;
    return 0;
}

void CSongMarker::ClearEnd()
{
    m_end = -1;
    m_enabled = 0;
}

void CSongMarker::SetName(const char16_t* text)
{
    // Copied before the old name is freed, so `text` may point into the record's own name.
    char16_t* copy = WStrDup(text);
    delete[] m_name;
    m_name = copy;
}

void CSongMarker::SetExtraData(const uint8_t* bytes, int32_t length)
{
    uint8_t* copy = nullptr;
    if (bytes && length >= 1) {
        copy = new uint8_t[size_t(length)];
        memcpy(copy, bytes, size_t(length));
    }
    delete[] m_extra;
    m_extra = copy;
    // The length follows the copy, so a null pointer is paired with 0 even if the caller passed a
    // length.
    m_extraLength = copy ? length : 0;
}

const uint8_t* CSongMarker::GetExtraData(int32_t* length) const
{
    if (length)
        *length = m_extraLength;
    // The bytes stay owned by the record; the next SetExtraData, Reset or assignment frees them.
    return m_extra;
}

int CSongMarker::CompareByStart(const void* a, const void* b)
{
    if (!a || !b)
        return 0;
    const CSongMarker* x = *static_cast<const CSongMarker* const*>(a);
    const CSongMarker* y = *static_cast<const CSongMarker* const*>(b);
    if (!x || !y)
        return 0;
    bool xs = x->IsCueSet();
    bool ys = y->IsCueSet();
    // Two unset records tie. Without this branch the -1 of an unset start would sort before
    // position 0.
    if (!xs || !ys)
        return xs == ys ? 0 : (xs ? -1 : 1);
    // Compared instead of subtracted, because the difference of two int32_t values can overflow.
    return x->m_start < y->m_start ? -1 : (x->m_start > y->m_start ? 1 : 0);
}

uint32_t CSongMarker::PadColor(int index)
{
    static constexpr uint32_t kColors[] = {0xCC0000, 0xCC8800, 0x0000CC, 0xCCCC00,
                                           0x00CC00, 0xCC00CC, 0x00CCCC, 0x8800CC};
    return index >= 0 && index < 8 ? kColors[index] : 0xCCCCCC;
}
