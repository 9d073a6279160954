#include "foundation/crc16.h"

namespace {

uint8_t Reflect8(uint8_t v)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1u << i))
            r |= uint8_t(0x80u >> i);
    return r;
}

uint16_t Reflect16(uint16_t v)
{
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i)
        if (v & (1u << i))
            r |= uint16_t(0x8000u >> i);
    return r;
}

// Feeds one byte (already reflected when the parameters ask for it) into the register.
uint16_t Step(uint16_t current, uint8_t byte, uint16_t polynomial)
{
    current ^= uint16_t(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
        const bool out = current & 0x8000;
        current = uint16_t(current << 1);
        if (out)
            current ^= polynomial;
    }
    return current;
}

CCRC16 g_crc;

}  // namespace

void CCRC16::SetParameters(uint16_t polynomial, uint16_t initial, bool reflectInput, bool reflectOutput,
                           uint16_t finalXor)
{
    m_polynomial = polynomial;
    m_initial = initial;
    m_current = initial;
    m_reflectInput = reflectInput;
    m_reflectOutput = reflectOutput;
    m_finalXor = finalXor;
}

uint16_t CCRC16::Compute(const uint8_t* bytes, int length)
{
    m_current = m_initial;
    for (int i = 0; bytes && i < length; ++i)
        m_current = Step(m_current, m_reflectInput ? Reflect8(bytes[i]) : bytes[i], m_polynomial);
    return uint16_t((m_reflectOutput ? Reflect16(m_current) : m_current) ^ m_finalXor);
}

void CCRC16::BuildTable()
{
    for (int i = 0; i < 256; ++i) {
        const uint16_t v = Step(0, m_reflectInput ? Reflect8(uint8_t(i)) : uint8_t(i), m_polynomial);
        m_table[i] = m_reflectInput ? Reflect16(v) : v;
    }
}

uint16_t CCRC16::ComputeWithTable(const uint8_t* bytes, int length)
{
    // The table form works on the register as the output shows it, so a reflected register starts
    // from the reflected initial value (the same for the X-25 start value 0xFFFF).
    uint16_t current = m_reflectOutput ? Reflect16(m_initial) : m_initial;
    for (int i = 0; bytes && i < length; ++i) {
        if (m_reflectOutput)
            current = uint16_t((current >> 8) ^ m_table[(current ^ bytes[i]) & 0xFF]);
        else
            current = uint16_t((current << 8) ^ m_table[((current >> 8) ^ bytes[i]) & 0xFF]);
    }
    m_current = current;
    return uint16_t(current ^ m_finalXor);
}

void InitGlobalCRC16() { g_crc.SetParameters(0x1021, 0xFFFF, true, true, 0xFFFF); }

uint16_t ComputeGlobalCRC16(const uint8_t* bytes, int length) { return g_crc.Compute(bytes, length); }
