#pragma once
// CSongMarker: one cue point or saved loop of a song. Positions are milliseconds from the start of
// the song; -1 means not set. The record owns its name and the opaque extra bytes that follow the name
// in a stored cue or loop entry; copies are deep.
// Thread: a song's records are changed under the song's field lock (CSongInfo); readers on other
// threads read them through CSongInfo::ReadMarker.

#include <cstdint>

class CSongMarker {
public:
    enum Kind : uint8_t { kUnset = 0, kCue = 1, kLoop = 3 };

    // The colour a cue pad gives the cue points it sets (pads 0 to 7; any other index light grey).
    static uint32_t PadColor(int index);

    CSongMarker();
    CSongMarker(const CSongMarker& other);
    CSongMarker& operator=(const CSongMarker& other);
    ~CSongMarker();

    // Every field back to not set: start, end and repeat -1, colour, kind and flags 0, no name or data.
    void Reset();

    int32_t GetStart() const { return m_start; }
    void SetStart(int32_t ms) { m_start = ms; }
    int32_t GetEnd() const { return m_end; }
    void SetEnd(int32_t ms) { m_end = ms; }
    uint32_t GetColor() const { return m_color; }
    void SetColor(uint32_t rgb) { m_color = rgb; }
    uint8_t GetKind() const { return m_kind; }
    // Any kind read from a file is kept unchanged.
    void SetKind(uint8_t kind) { m_kind = kind; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled & 1; }
    void SetLocked(bool locked) { m_locked = locked; }
    bool IsLocked() const { return m_locked & 1; }

    // Sets the repeat count and its countdown.
    void SetRepeat(int32_t count);
    int32_t GetRepeat() const { return m_repeat; }
    // Returns: -1 without a repeat count; otherwise n, n-1, ..., 1, 0 and then n again.
    int32_t NextRepeat();

    // Turns the loop part off: end -1, not enabled.
    void ClearEnd();

    // Stores a copy of `text` (null clears the name).
    void SetName(const char16_t* text);
    const char16_t* GetName() const { return m_name; }
    // Stores a copy of `length` bytes; null bytes or a length below 1 leave no extra data.
    void SetExtraData(const uint8_t* bytes, int32_t length);
    const uint8_t* GetExtraData(int32_t* length = nullptr) const;
    int32_t GetExtraDataSize() const { return m_extraLength; }

    bool IsCueSet() const { return m_start != -1; }
    bool IsLoopSet() const { return m_start != -1 && m_end != -1; }

    // Three-way order for sorting arrays of record pointers: `a` and `b` point to CSongMarker*.
    // Set starts ascending, unset ones after them; a null argument compares equal.
    static int CompareByStart(const void* a, const void* b);

private:
    int32_t m_start;
    int32_t m_end;
    uint32_t m_color;
    uint8_t m_kind;
    uint8_t m_enabled;
    uint8_t m_locked;
    int32_t m_repeat;
    int32_t m_countdown;
    int32_t m_extraLength = 0;
    char16_t* m_name = nullptr;
    uint8_t* m_extra = nullptr;
};
