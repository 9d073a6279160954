#pragma once
// The layer III main-data reservoir: the main data of recent frames, in which a frame's granules may begin
// up to 511 bytes before the frame itself. Bits are read most significant first; reads never go past the
// data received (they give 0 there).
#include <cstdint>
#include <cstring>

class MainDataReservoir {
public:
    // Appends one frame's main data, keeping the last bytes that a later frame may still refer to.
    void Append(const uint8_t* bytes, int32_t count)
    {
        if (m_length + count > kCapacity) {
            int32_t keep = m_length < kKeep ? m_length : kKeep;
            memmove(m_bytes, m_bytes + m_length - keep, static_cast<size_t>(keep));
            m_bitPosition -= (m_length - keep) * 8;
            if (m_bitPosition < 0)
                m_bitPosition = 0;
            m_length = keep;
        }
        memcpy(m_bytes + m_length, bytes, static_cast<size_t>(count));
        m_length += count;
        memset(m_bytes + m_length, 0, kPad);
    }
    // Bytes held.
    int32_t Length() const { return m_length; }
    void Clear()
    {
        m_length = 0;
        m_bitPosition = 0;
        memset(m_bytes, 0, kPad);
    }
    // Puts the read position `bytesBack` bytes before the end of the data held.
    void SetReadPosition(int32_t byteOffset) { m_bitPosition = byteOffset * 8; }
    int32_t GetTotalBits() const { return m_bitPosition; }
    int32_t LimitBits() const { return m_length * 8; }
    // The data held, followed by at least 16 zero bytes: a reader that stops at LimitBits() may load 8
    // bytes from any position up to there and sees 0 past the data.
    const uint8_t* Bytes() const { return m_bytes; }
    // The next 32 bits without consuming them.
    uint32_t Peek32() const
    {
        int32_t at = m_bitPosition >> 3;
        const uint8_t* p = m_bytes + at;
        uint64_t v =
            (uint64_t(p[0]) << 32) | (uint64_t(p[1]) << 24) | (uint64_t(p[2]) << 16) | (uint64_t(p[3]) << 8) | p[4];
        return static_cast<uint32_t>(v >> (8 - (m_bitPosition & 7)));
    }
    // The next 57 bits (at least) without consuming them, in the top bits of the value.
    uint64_t Peek64() const
    {
        uint64_t v;
        memcpy(&v, m_bytes + (m_bitPosition >> 3), 8);
        return __builtin_bswap64(v) << (m_bitPosition & 7);
    }
    void Skip(int32_t n)
    {
        m_bitPosition += n;
        if (m_bitPosition > m_length * 8)
            m_bitPosition = m_length * 8;
    }
    // The next `n` bits (0 to 32).
    uint32_t GetBits(int n)
    {
        if (n <= 0)
            return 0;
        uint32_t v = static_cast<uint32_t>(Peek64() >> (64 - n));
        Skip(n);
        return v;
    }
    uint32_t GetBit() { return GetBits(1); }
    // Moves the read position to an absolute bit count (clamped to the data held).
    void SetTotalBits(int32_t bits) { m_bitPosition = bits < 0 ? 0 : (bits > m_length * 8 ? m_length * 8 : bits); }

private:
    static constexpr int32_t kCapacity = 8192;
    static constexpr int32_t kKeep = 1024;
    static constexpr int32_t kPad = 16;
    uint8_t m_bytes[kCapacity + 2048 + kPad] = {};
    int32_t m_length = 0;
    int32_t m_bitPosition = 0;
};
