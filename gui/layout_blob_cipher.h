#pragma once
// CLayoutBlobCipher: the layout document's embedded record and its chained Blowfish cipher. The record
// is a 4-byte big-endian length L of the plain text followed by L / 64 ciphertext blocks of 64 bytes;
// each block is deciphered (eight Blowfish blocks) and XOR-ed with the previous ciphertext block (a
// fixed initial block before the first). The plain text is the UTF-8 document, zero-terminated within
// L, L a multiple of 64. The key is a build setting (NUVIO_LAYOUT_KEY); it hides nothing secret.
// Thread: any (one object per thread).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kLayoutCipherBlock = 64;

class CLayoutBlobCipher {
public:
    // Deciphers the whole record at once. A record shorter than its length field says, or shorter
    // than four bytes, gives an empty output (Ok() false).
    CLayoutBlobCipher(const uint8_t* record, size_t recordSize, const char* key);
    // Clears the plain text before freeing it.
    ~CLayoutBlobCipher();
    CLayoutBlobCipher(const CLayoutBlobCipher&) = delete;
    CLayoutBlobCipher& operator=(const CLayoutBlobCipher&) = delete;

    bool Ok() const { return m_ok; }
    // The plain text up to its first zero byte (never past L).
    std::string Text() const;
    const std::vector<uint8_t>& Output() const { return m_output; }

    // The record for `text` under `key`: the text is padded with zero bytes to a multiple of 64 that
    // leaves at least one zero byte. Used by the build tool and the tests.
    static std::vector<uint8_t> Encipher(const std::string& text, const char* key);

private:
    std::vector<uint8_t> m_output;
    bool m_ok = false;
};
