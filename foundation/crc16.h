#pragma once
// CCRC16: a configurable CRC-16. The defaults are the CRC-16/X-25 parameters (also CRC-16/IBM-SDLC:
// polynomial 0x1021, initial 0xFFFF, input and output reflected, final XOR 0xFFFF), whose check
// value for the ASCII digits "123456789" is 0x906E.
// Thread: one thread at a time per object.

#include <cstdint>

class CCRC16 {
public:
    CCRC16() = default;

    void SetParameters(uint16_t polynomial, uint16_t initial, bool reflectInput, bool reflectOutput, uint16_t finalXor);

    // Returns: the CRC of the bytes, bit by bit; the current value keeps the last intermediate value.
    uint16_t Compute(const uint8_t* bytes, int length);
    // Fills the table from the parameters; ComputeWithTable then gives the same CRC by table.
    void BuildTable();
    uint16_t ComputeWithTable(const uint8_t* bytes, int length);

    uint16_t GetCurrentValue() const { return m_current; }

private:
    uint16_t m_current = 0xFFFF;
    uint16_t m_initial = 0xFFFF;
    uint16_t m_polynomial = 0x1021;
    bool m_reflectInput = true;
    bool m_reflectOutput = true;
    uint16_t m_finalXor = 0xFFFF;
    uint16_t m_table[256] = {};
};

// The process-wide CRC with the X-25 parameters. Thread: not safe for concurrent use.
void InitGlobalCRC16();
uint16_t ComputeGlobalCRC16(const uint8_t* bytes, int length);
