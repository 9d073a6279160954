/*
 * Checks a block cipher and a 16-bit CRC against known answers. The cipher is tried first on
 * single blocks in both directions, then on whole buffers, whose padding and in-place use are
 * compared with the single-block results. The CRC is computed with and without a lookup table, and
 * both ways must agree for reflected and unreflected parameters.
 */
#include "foundation/blowfish.h"
#include "foundation/crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Turns pairs of hex digits into bytes, so "4EF9" gives 0x4E, 0xF9. An odd last digit is dropped,
// and std::stoi throws on a pair that does not start with a digit.
std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        bytes.push_back(uint8_t(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return bytes;
}

// Schneier's published ECB test vectors (key, plain text, cipher text), blocks given as bytes.
TEST(Blowfish, PublishedVectors)
{
    const char* vectors[][3] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        // Variable key lengths: keys shorter than a word repeat within it.
        {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
        {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
        {"F0E1D2C3B4A596", "FEDCBA9876543210", "8BB77032F960629D"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233445566", "FEDCBA9876543210", "80C7D7D45A5479AD"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
    };
    for (const auto& v : vectors) {
        CBlowfish cipher;
        const std::vector<uint8_t> key = Hex(v[0]);
        ASSERT_TRUE(cipher.SetKey(key.data(), int(key.size())));
        std::vector<uint8_t> block = Hex(v[1]);
        uint32_t halves[2];
        // The halves take the block's bytes as they lie in memory, and the last argument stays
        // false in both directions to match.
        std::memcpy(halves, block.data(), 8);
        cipher.EncryptBlock(&halves[0], &halves[1], false);
        std::memcpy(block.data(), halves, 8);
        EXPECT_EQ(block, Hex(v[2])) << "key " << v[0];
        // Decrypts the halves just encrypted, so this is a round trip back to the plain text.
        cipher.DecryptBlock(&halves[0], &halves[1], false);
        std::memcpy(block.data(), halves, 8);
        EXPECT_EQ(block, Hex(v[1])) << "key " << v[0];
    }
}

TEST(Blowfish, BuffersPadWithZerosAndWorkInPlace)
{
    EXPECT_EQ(CBlowfish::GetPaddedLength(0), 0);
    EXPECT_EQ(CBlowfish::GetPaddedLength(1), 8);
    EXPECT_EQ(CBlowfish::GetPaddedLength(8), 8);
    EXPECT_EQ(CBlowfish::GetPaddedLength(9), 16);

    CBlowfish cipher;
    const uint8_t key[] = {'s', 'e', 'c', 'r', 'e', 't'};
    ASSERT_TRUE(cipher.SetKey(key, sizeof key));
    const uint8_t input[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t inputCopy[10];
    std::memcpy(inputCopy, input, 10);
    // The output needs room for the padded length, 16 bytes for an input of 10. The 0xAA fill
    // would show up if the padding were left unwritten.
    uint8_t separate[16];
    std::memset(separate, 0xAA, sizeof separate);
    EXPECT_EQ(cipher.EncryptBuffer(input, separate, 10), 16);
    EXPECT_EQ(std::memcmp(input, inputCopy, 10), 0);

    // The second block is the last two bytes and six zeros.
    uint32_t halves[2];
    uint8_t second[8] = {9, 10, 0, 0, 0, 0, 0, 0};
    std::memcpy(halves, second, 8);
    // A block encrypted alone must equal the second half of the buffer, which holds only if no
    // block feeds into the next.
    cipher.EncryptBlock(&halves[0], &halves[1], false);
    EXPECT_EQ(std::memcmp(separate + 8, halves, 8), 0);

    uint8_t inPlace[16];
    std::memset(inPlace, 0x55, sizeof inPlace);  // stale bytes past the length are zeroed first
    std::memcpy(inPlace, input, 10);
    EXPECT_EQ(cipher.EncryptBuffer(inPlace, inPlace, 10), 16);
    EXPECT_EQ(std::memcmp(inPlace, separate, 16), 0);

    uint8_t decrypted[16];
    cipher.DecryptBuffer(separate, decrypted, 16);
    const uint8_t expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(decrypted, expected, 16), 0);
    cipher.DecryptBuffer(inPlace, inPlace, 16);
    EXPECT_EQ(std::memcmp(inPlace, expected, 16), 0);
}

TEST(Blowfish, EmptyKeyIsRefused)
{
    CBlowfish cipher;
    const uint8_t key[] = {1};
    EXPECT_FALSE(cipher.SetKey(key, 0));
    EXPECT_FALSE(cipher.SetKey(nullptr, 4));
    // Still the unkeyed cipher: the all-zero key differs from it.
    uint32_t l = 0, r = 0;
    // Both ciphers encrypt the same zero block, so a difference in either half shows that their
    // key schedules differ.
    cipher.EncryptBlock(&l, &r, true);
    CBlowfish zeroKey;
    const uint8_t zeros[8] = {};
    zeroKey.SetKey(zeros, 8);
    uint32_t l2 = 0, r2 = 0;
    zeroKey.EncryptBlock(&l2, &r2, true);
    EXPECT_TRUE(l != l2 || r != r2);
}

TEST(CRC16, X25CheckValues)
{
    const struct {
        const char* text;
        uint16_t crc;
    } cases[] = {{"123456789", 0x906E}, {"abc", 0x9E25}, {"", 0x0000}};
    for (const auto& c : cases) {
        CCRC16 crc;
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.text);
        const int length = int(std::strlen(c.text));
        // Compute runs before BuildTable on a fresh object, so it must work without a table.
        EXPECT_EQ(crc.Compute(bytes, length), c.crc) << c.text;
        crc.BuildTable();
        EXPECT_EQ(crc.ComputeWithTable(bytes, length), c.crc) << c.text;
    }
    // The shared instance has to be initialised before its first use.
    InitGlobalCRC16();
    EXPECT_EQ(ComputeGlobalCRC16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x906E);
}

// Non-reflected parameters (CRC-16/CCITT-FALSE: check 0x29B1) take the other table path.
TEST(CRC16, UnreflectedParameters)
{
    CCRC16 crc;
    crc.SetParameters(0x1021, 0xFFFF, false, false, 0x0000);
    const auto* digits = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(crc.Compute(digits, 9), 0x29B1);
    // A CRC table depends on the polynomial and the bit order, so it is built after SetParameters.
    crc.BuildTable();
    EXPECT_EQ(crc.ComputeWithTable(digits, 9), 0x29B1);
}

}  // namespace
