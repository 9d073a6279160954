#pragma once
// CBlowfish: the Blowfish block cipher on 64-bit blocks in electronic-codebook use, words big-endian.
// The key belongs to the caller; chaining of blocks is the caller's business.
// Thread: one thread at a time per object.

#include <cstdint>

class CBlowfish {
public:
    // Starts with the published initial values (no key applied).
    CBlowfish();
    ~CBlowfish();
    CBlowfish(const CBlowfish&) = delete;
    CBlowfish& operator=(const CBlowfish&) = delete;

    // The standard key schedule; the key is read cyclically. A null key or a length below 1 leaves
    // the cipher at its initial values and returns false.
    bool SetKey(const uint8_t* key, int length);

    // One block as two halves, in place. native false: each half is read from and written to memory
    // as a big-endian word (the byte order of the published test vectors); true: plain integers.
    void EncryptBlock(uint32_t* left, uint32_t* right, bool native) const;
    void DecryptBlock(uint32_t* left, uint32_t* right, bool native) const;

    // Returns: the length rounded up to a multiple of 8 (0 for lengths below 1).
    static int GetPaddedLength(int length);

    // Encrypts `length` bytes in 8-byte blocks, the last completed with zero bytes. The output must
    // hold the padded length; output == input works in place (the input buffer then must hold the
    // padded length). Returns: the padded length.
    int EncryptBuffer(const uint8_t* input, uint8_t* output, int length) const;
    // Decrypts whole 8-byte blocks (a trailing partial block is left untouched); padding stays.
    void DecryptBuffer(const uint8_t* input, uint8_t* output, int length) const;

private:
    void EncryptNative(uint32_t& left, uint32_t& right) const;
    void DecryptNative(uint32_t& left, uint32_t& right) const;
    uint32_t F(uint32_t x) const;

    uint32_t* m_p;  // 18 words
    uint32_t* m_s;  // 4 x 256 words
};
