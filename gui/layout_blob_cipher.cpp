/*
 * Turns an embedded layout record into plain text and, the other way round, builds such a record
 * from text. The constructor does the whole deciphering, so Ok, Text and Output only read its
 * result. Encipher mirrors it step by step: both use the same key set-up and the same initial
 * block, and a change to either must be made on both sides.
 */
#include "gui/layout_blob_cipher.h"

#include "foundation/blowfish.h"

#include <cstring>

namespace {

// The chaining block that stands before the first ciphertext block, built from a fixed sequence.
void InitialBlock(uint8_t* block)
{
    uint32_t x = 0x6E757669u;  // "nuvi"
    for (int i = 0; i < kLayoutCipherBlock; ++i) {
        x = x * 1103515245u + 12345u;
        block[i] = static_cast<uint8_t>(x >> 16);
    }
}

void KeyCipher(CBlowfish& cipher, const char* key)
{
    // A null key becomes a zero-length one, since strlen must not be given null.
    const char* k = key ? key : "";
    cipher.SetKey(reinterpret_cast<const uint8_t*>(k), static_cast<int>(std::strlen(k)));
}

}  // namespace

CLayoutBlobCipher::CLayoutBlobCipher(const uint8_t* record, size_t recordSize, const char* key)
{
    // Checked first, because recordSize - 4 below is unsigned and would wrap.
    if (!record || recordSize < 4)
        return;
    const uint32_t length =
        (uint32_t(record[0]) << 24) | (uint32_t(record[1]) << 16) | (uint32_t(record[2]) << 8) | uint32_t(record[3]);
    const size_t blocks = length / kLayoutCipherBlock;
    // A record holds at least one block (the text's terminating zero); a length of 0 holds nothing.
    if (blocks == 0 || blocks * kLayoutCipherBlock > recordSize - 4)
        return;
    CBlowfish cipher;
    KeyCipher(cipher, key);
    m_output.assign(length, 0);
    uint8_t initial[kLayoutCipherBlock];
    InitialBlock(initial);
    const uint8_t* previous = initial;
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* in = record + 4 + b * kLayoutCipherBlock;
        uint8_t* out = m_output.data() + b * kLayoutCipherBlock;
        cipher.DecryptBuffer(in, out, kLayoutCipherBlock);
        for (int i = 0; i < kLayoutCipherBlock; ++i)
            out[i] ^= previous[i];
        // Chains on the ciphertext, which stays in the caller's record, so a pointer is enough.
        previous = in;
    }
    m_ok = true;
}

CLayoutBlobCipher::~CLayoutBlobCipher()
{
    // Volatile keeps the compiler from dropping writes to memory that is about to be freed.
    volatile uint8_t* p = m_output.data();
    for (size_t i = 0; i < m_output.size(); ++i)
        p[i] = 0;
}

std::string CLayoutBlobCipher::Text() const
{
    if (m_output.empty())
        return std::string();
    const auto* begin = reinterpret_cast<const char*>(m_output.data());
    // The bound stops the search at the buffer's end if there is no zero byte.
    return std::string(begin, strnlen(begin, m_output.size()));
}

std::vector<uint8_t> CLayoutBlobCipher::Encipher(const std::string& text, const char* key)
{
    // Always leaves room for a zero: 63 bytes of text give 64, 64 give 128.
    const size_t length = (text.size() / kLayoutCipherBlock + 1) * kLayoutCipherBlock;
    std::vector<uint8_t> plain(length, 0);
    std::memcpy(plain.data(), text.data(), text.size());
    std::vector<uint8_t> record(4 + length);
    record[0] = uint8_t(length >> 24);
    record[1] = uint8_t(length >> 16);
    record[2] = uint8_t(length >> 8);
    record[3] = uint8_t(length);
    CBlowfish cipher;
    KeyCipher(cipher, key);
    uint8_t initial[kLayoutCipherBlock];
    InitialBlock(initial);
    const uint8_t* previous = initial;
    uint8_t mixed[kLayoutCipherBlock];
    for (size_t b = 0; b < length / kLayoutCipherBlock; ++b) {
        for (int i = 0; i < kLayoutCipherBlock; ++i)
            mixed[i] = plain[b * kLayoutCipherBlock + i] ^ previous[i];
        uint8_t* out = record.data() + 4 + b * kLayoutCipherBlock;
        cipher.EncryptBuffer(mixed, out, kLayoutCipherBlock);
        previous = out;
    }
    return record;
}
