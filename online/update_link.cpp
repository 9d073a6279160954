/*
 * Opens the update page in the browser with the program's version packed into the address. The
 * version becomes a short query text, which is checksummed, enciphered with Blowfish, encoded as
 * base64 and escaped, each step taking the result of the one before. The page and the key come
 * from the preferences, with built-in defaults, and a page that isn't https stops the process
 * before an address is built.
 */
#include "online/update_link.h"

#include "bus/version_info.h"
#include "foundation/blowfish.h"
#include "foundation/crc16.h"
#include "foundation/platform_services.h"
#include "foundation/preferences.h"
#include "foundation/wstr.h"
#include "platform/launcher.h"

extern "C" {
#include <b64/cencode.h>
}

#include <cstdio>
#include <cstring>

namespace {

// The fallback stays in place when the preference is missing, empty or can't be converted to
// UTF-8.
std::string ReadSetting(const char16_t* key, const char* fallback)
{
    char16_t* text = nullptr;
    std::string out = fallback;
    if (GetPreferenceString(key, &text, 1) && text && *text) {
        char* utf8 = WStrToUTF8(text);
        if (utf8)
            out = utf8;
        delete[] utf8;
    }
    delete[] text;
    return out;
}

}  // namespace

std::string CUpdateLink::FormatVersionQuery(uint32_t version)
{
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, "%s=%u;", "djnuvio_version", version);
    return buffer;
}

uint16_t CUpdateLink::ComputeQueryCRC(const std::string& text)
{
    CCRC16 crc;
    crc.SetParameters(0x1021, 0xFFFF, true, true, 0xFFFF);
    return crc.Compute(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
}

void CUpdateLink::FixedBlock(uint8_t* block)
{
    uint32_t x = 0x75706461u;  // "upda"
    for (int i = 0; i < kBlock; ++i) {
        // Relies on unsigned arithmetic wrapping at 32 bits; the same block comes out on each
        // call, so it can be rebuilt instead of stored.
        x = x * 1664525u + 1013904223u;
        block[i] = static_cast<uint8_t>(x >> 24);
    }
}

std::vector<uint8_t> CUpdateLink::EncipherQuery(const std::string& text, const std::string& key)
{
    // The added 1 guarantees at least one zero byte after the text, even when it already fills
    // whole blocks. With 8-byte blocks, "djnuvio_version=7;" has 18 characters and gives n = 24.
    const size_t n = (text.size() + 1 + kBlock - 1) / kBlock * kBlock;
    std::vector<uint8_t> plain(n, 0);
    std::memcpy(plain.data(), text.data(), text.size());
    CBlowfish cipher;
    cipher.SetKey(reinterpret_cast<const uint8_t*>(key.data()), int(key.size()));
    uint8_t fixed[kBlock];
    FixedBlock(fixed);
    std::vector<uint8_t> out(4 + n);
    // The prefix is the padded length, high byte first and not enciphered.
    out[0] = uint8_t(n >> 24);
    out[1] = uint8_t(n >> 16);
    out[2] = uint8_t(n >> 8);
    out[3] = uint8_t(n);
    for (size_t b = 0; b < n; b += kBlock) {
        uint8_t block[kBlock];
        // Each block is combined with the same fixed block, not with the previous output, so
        // blocks don't depend on each other.
        for (int i = 0; i < kBlock; ++i)
            block[i] = plain[b + i] ^ fixed[i];
        cipher.EncryptBuffer(block, out.data() + 4 + b, kBlock);
    }
    return out;
}

std::string CUpdateLink::EncodeBase64(const uint8_t* bytes, size_t length)
{
    // libb64 puts a line feed after every 72 characters, and one more after the text that the
    // query leaves out.
    std::string out(length * 2 + 8, '\0');
    base64_encodestate state;
    base64_init_encodestate(&state);
    int count = base64_encode_block(reinterpret_cast<const char*>(bytes), int(length), out.data(), &state);
    count += base64_encode_blockend(out.data() + count, &state);
    out.resize(size_t(count));
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string CUpdateLink::EscapeText(const std::string& text)
{
    char16_t* wide = UTF8ToWStr(text.c_str());
    char16_t* escaped = EscapeURLText(wide);
    char* utf8 = escaped ? WStrToUTF8(escaped) : nullptr;
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    delete[] escaped;
    delete[] wide;
    return out;
}

std::string CUpdateLink::BuildUpdateURL(uint32_t version, const std::string& page, const std::string& key)
{
    const std::string query = FormatVersionQuery(version);
    const uint16_t crc = ComputeQueryCRC(query);
    // The checksum covers the query without its zero padding and goes first, high byte leading. An
    // 18-character query makes 2 + 4 + 24 = 30 bytes, or 40 base64 characters.
    std::vector<uint8_t> message{uint8_t(crc >> 8), uint8_t(crc)};
    const std::vector<uint8_t> enciphered = EncipherQuery(query, key);
    message.insert(message.end(), enciphered.begin(), enciphered.end());
    // Nothing is put between page and "v=1&", so the page setting must already end with its
    // separator.
    return page + "v=1&" + EscapeText(EncodeBase64(message.data(), message.size()));
}

bool CUpdateLink::OpenUpdatePage()
{
    const std::string page = ReadSetting(u"update_page_url", kDefaultPage);
    const std::string key = ReadSetting(u"update_link_key", kDefaultKey);
    // rfind from position 0 matches only at the start, and case counts.
    if (page.rfind("https://", 0) != 0)
        return false;
    char16_t* address = UTF8ToWStr(BuildUpdateURL(GetVersionInfo().GetNumber(), page, key).c_str());
    const bool opened = OpenURLText(address);
    delete[] address;
    return opened;
}

bool CUpdateLink::OpenURLText(const char16_t* address)
{
    if (!address)
        return false;
    char* utf8 = WStrToUTF8(address);
    const bool opened = utf8 && platform::OpenURLInBrowser(utf8);
    delete[] utf8;
    return opened;
}
