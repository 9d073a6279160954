#pragma once
// CUpdateLink: the address of the update page, which carries the running version in a protected
// query: the text "djnuvio_version=<number>;" gets a CRC-16/X-25 check value, is enciphered with
// Blowfish (each 64-byte block XOR-ed with a fixed block, then ECB), base64-encoded (a line feed
// after every 72 characters) and percent-escaped. The cipher key is a setting; it protects nothing
// secret, it only lets the page tell which version asked. The page opens over https only.
// Thread: main thread (any thread for the pure functions).

#include <cstdint>
#include <string>
#include <vector>

class CUpdateLink {
public:
    static constexpr const char* kDefaultPage = "https://www.vorlan.com/downloads/update/?";
    static constexpr const char* kDefaultKey = "nuvio";
    static constexpr int kBlock = 64;

    static std::string FormatVersionQuery(uint32_t version);
    static uint16_t ComputeQueryCRC(const std::string& text);
    // The padded length n (4 bytes, big-endian) followed by the n enciphered bytes.
    static std::vector<uint8_t> EncipherQuery(const std::string& text, const std::string& key);
    static std::string EncodeBase64(const uint8_t* bytes, size_t length);
    // Percent-escaped in UTF-8; "/" and control characters are escaped, "+" and "=" kept.
    static std::string EscapeText(const std::string& text);
    // The 64 bytes XOR-ed into every block.
    static void FixedBlock(uint8_t* block);
    // `page` + "v=1&" + the escaped, enciphered query for `version`.
    static std::string BuildUpdateURL(uint32_t version, const std::string& page, const std::string& key);
    // Reads "update_page_url" and "update_link_key" (stored settings with the defaults above) and
    // opens the address (OpenURLText). Returns: false when the page is not an https address or
    // nothing could be started.
    static bool OpenUpdatePage();
    // Opens the UTF-16 address in the default browser (an http(s) address only). Returns: false for
    // null, another scheme or when nothing could be started.
    static bool OpenURLText(const char16_t* address);
};
