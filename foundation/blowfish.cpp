/*
 * Runs the Blowfish rounds over two heap tables, which the constructor fills from constants and
 * SetKey then mixes with the key. The buffer methods pass their data block by block to
 * EncryptBlock or DecryptBlock, which convert the byte order and leave the rounds to the native
 * routines. Those just read the tables, so a key set once serves until the next SetKey.
 */
#include "foundation/blowfish.h"

#include <cstring>

namespace {

const uint32_t kInitialValues[18 + 4 * 256] = {
#include "foundation/blowfish_table.inc"
};

uint32_t LoadBE(const uint32_t* word)
{
    // Assembling the word from bytes gives the same value on hosts of either byte order.
    uint8_t b[4];
    std::memcpy(b, word, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

void StoreBE(uint32_t* word, uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    std::memcpy(word, b, 4);
}

}  // namespace

CBlowfish::CBlowfish() : m_p(new uint32_t[18]), m_s(new uint32_t[1024])
{
    std::memcpy(m_p, kInitialValues, 18 * sizeof(uint32_t));
    std::memcpy(m_s, kInitialValues + 18, 1024 * sizeof(uint32_t));
}

CBlowfish::~CBlowfish()
{
    delete[] m_p;
    delete[] m_s;
}

uint32_t CBlowfish::F(uint32_t x) const
{
    // Each byte of x indexes its own 256-word quarter: 0x01020304 reads entries 1, 258, 515 and
    // 772. The sums wrap modulo 2^32, and the order add, xor, add matters.
    return ((m_s[x >> 24] + m_s[256 + ((x >> 16) & 255)]) ^ m_s[512 + ((x >> 8) & 255)]) + m_s[768 + (x & 255)];
}

bool CBlowfish::SetKey(const uint8_t* key, int length)
{
    if (!key || length < 1)
        return false;
    // Starting from the constants again keeps an earlier key from influencing this one.
    std::memcpy(m_p, kInitialValues, 18 * sizeof(uint32_t));
    std::memcpy(m_s, kInitialValues + 18, 1024 * sizeof(uint32_t));
    int k = 0;
    for (int i = 0; i < 18; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            // k runs on across words: a 3-byte key gives bytes 0,1,2,0 and then 1,2,0,1.
            word = (word << 8) | key[k];
            k = (k + 1) % length;
        }
        m_p[i] ^= word;
    }
    // The pair carries over from one encryption to the next through both loops, and each
    // encryption already uses the entries replaced so far, so neither loop can be reordered or
    // split up.
    uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptNative(left, right);
        m_p[i] = left;
        m_p[i + 1] = right;
    }
    for (int i = 0; i < 1024; i += 2) {
        EncryptNative(left, right);
        m_s[i] = left;
        m_s[i + 1] = right;
    }
    return true;
}

void CBlowfish::EncryptNative(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    for (int round = 0; round < 16; ++round) {
        l ^= m_p[round];
        r ^= F(l);
        const uint32_t t = l;
        l = r;
        r = t;
    }
    const uint32_t t = l;  // undo the last swap
    l = r;
    r = t;
    r ^= m_p[16];
    l ^= m_p[17];
    left = l;
    right = r;
}

void CBlowfish::DecryptNative(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    // The same rounds with m_p read backwards undo the encryption; F needs no inverse because its
    // result is xored in twice.
    for (int round = 17; round > 1; --round) {
        l ^= m_p[round];
        r ^= F(l);
        const uint32_t t = l;
        l = r;
        r = t;
    }
    const uint32_t t = l;
    l = r;
    r = t;
    r ^= m_p[1];
    l ^= m_p[0];
    left = l;
    right = r;
}

void CBlowfish::EncryptBlock(uint32_t* left, uint32_t* right, bool native) const
{
    if (native) {
        EncryptNative(*left, *right);
        return;
    }
    uint32_t l = LoadBE(left), r = LoadBE(right);
    EncryptNative(l, r);
    StoreBE(left, l);
    StoreBE(right, r);
}

void CBlowfish::DecryptBlock(uint32_t* left, uint32_t* right, bool native) const
{
    if (native) {
        DecryptNative(*left, *right);
        return;
    }
    uint32_t l = LoadBE(left), r = LoadBE(right);
    DecryptNative(l, r);
    StoreBE(left, l);
    StoreBE(right, r);
}

int CBlowfish::GetPaddedLength(int length) { return length < 1 ? 0 : (length + 7) / 8 * 8; }

int CBlowfish::EncryptBuffer(const uint8_t* input, uint8_t* output, int length) const
{
    // A length of 13 pads to 16, so bytes 13 to 15 become zero before encryption.
    const int padded = GetPaddedLength(length);
    if (!input || !output || padded == 0)
        return padded;
    if (output == input) {
        std::memset(output + length, 0, size_t(padded - length));
    } else {
        std::memcpy(output, input, size_t(length));
        std::memset(output + length, 0, size_t(padded - length));
    }
    for (int at = 0; at < padded; at += 8) {
        // Copying through a local array spares the byte buffer any alignment requirement.
        uint32_t halves[2];
        std::memcpy(halves, output + at, 8);
        EncryptBlock(&halves[0], &halves[1], false);
        std::memcpy(output + at, halves, 8);
    }
    return padded;
}

void CBlowfish::DecryptBuffer(const uint8_t* input, uint8_t* output, int length) const
{
    if (!input || !output || length < 8)
        return;
    // For a length of 20 this is 16, and output bytes 16 to 19 are not written.
    const int whole = length / 8 * 8;
    if (output != input)
        std::memcpy(output, input, size_t(whole));
    for (int at = 0; at < whole; at += 8) {
        uint32_t halves[2];
        std::memcpy(halves, output + at, 8);
        DecryptBlock(&halves[0], &halves[1], false);
        std::memcpy(output + at, halves, 8);
    }
}
