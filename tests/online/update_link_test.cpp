// The update page's address: its query text, read back by a python reader that decodes, deciphers and
// checks the CRC-16/X-25 (whose standard check value the reader checks first).

#include "online/update_link.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "online_test_support.h"
#include "tests/support/temp_folder.h"

#include <cstdio>

using namespace online_test;

namespace {

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped, so a reader that fails shows up only as missing or different text, and a pipe that
// cannot be opened gives an empty string.
std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(UpdateLinkTest, TheQueryIsEncipheredEncodedAndEscapedSoThePageCanReadIt)
{
    EXPECT_EQ(CUpdateLink::FormatVersionQuery(1210), "djnuvio_version=1210;");
    EXPECT_EQ(CUpdateLink::ComputeQueryCRC("123456789"), 0x906E);
    // 21 characters and the terminator fit one block: a 70-byte message, 96 base64 characters.
    const std::string url = CUpdateLink::BuildUpdateURL(1210, CUpdateLink::kDefaultPage, CUpdateLink::kDefaultKey);
    const std::string prefix = std::string(CUpdateLink::kDefaultPage) + "v=1&";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0);
    const std::string query = url.substr(prefix.size());
    EXPECT_EQ(query.find('/'), std::string::npos);
    EXPECT_EQ(query.find('\n'), std::string::npos);
    std::string decoded;
    // Undoes the percent escapes to get the base64 text back: the two hex digits after a % become
    // one character, and the extra step of 2 plus the loop's own step passes all three.
    for (size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '%') {
            decoded += char(std::stoi(query.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += query[i];
        }
    }
    // The 70 bytes are 4 of length, 64 of padded text and 2 of CRC. They make 96 base64
    // characters, and the line break after the 72nd brings that to 97.
    ASSERT_EQ(decoded.size(), 97u);
    EXPECT_EQ(decoded[72], '\n');
    // 70 is 23 groups of three and one byte over, so the last group ends in two padding signs.
    EXPECT_EQ(decoded.substr(95), "==");

    const std::string reader = std::string(NUVIO_SOURCE_DIR) + "/tests/online/update_link_reader.py";
    // The single quotes keep the shell from splitting the command at the & in the address.
    EXPECT_EQ(Capture("/usr/bin/python3 '" + reader + "' '" + url + "' nuvio"), "djnuvio_version=1210;\n");
}

TEST(UpdateLinkTest, PaddedLengthFollowsTheTerminator)
{
    struct Case {
        size_t length;
        uint32_t padded;
    };
    // The terminator counts towards the length: 63 characters just fill a 64-byte block, 64 need a
    // second one, and an empty query still takes a whole block.
    for (Case c : {Case{63, 64}, Case{64, 128}, Case{0, 64}}) {
        std::vector<uint8_t> out = CUpdateLink::EncipherQuery(std::string(c.length, 'x'), "nuvio");
        ASSERT_GE(out.size(), 4u);
        // The first four bytes hold the padded length, highest byte first, and are not counted in
        // it.
        const uint32_t n = (uint32_t(out[0]) << 24) | (uint32_t(out[1]) << 16) | (uint32_t(out[2]) << 8) | out[3];
        EXPECT_EQ(n, c.padded) << c.length;
        EXPECT_EQ(out.size(), 4 + c.padded);
    }
}

TEST(UpdateLinkTest, ThePageOpensOnlyOverHttps)
{
    TempFolder home;
    home.UseAsHome();
    ResetPreferencesForTesting();
    const std::string shim = home / "xdg-open";
    // Stands in for the desktop's opener and appends each argument to a file as a line of its own,
    // so the test can read the address without starting a browser.
    std::ofstream(shim) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << home.Path() << "/opened'\n";
    chmod(shim.c_str(), 0755);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (home.Path() + ":" + oldPath).c_str(), 1);

    SetPreferenceString(u"update_page_url", u"http://www.example.test/downloads/update/?", 1);
    EXPECT_FALSE(CUpdateLink::OpenUpdatePage());
    // No address, or one that is not a web address, starts nothing.
    EXPECT_FALSE(CUpdateLink::OpenURLText(nullptr));
    EXPECT_FALSE(CUpdateLink::OpenURLText(u"file:///etc/passwd"));
    SetPreferenceString(u"update_page_url", u"https://www.example.test/downloads/update/?", 1);
    SetPreferenceString(u"update_link_key", u"abcde", 1);
    EXPECT_TRUE(CUpdateLink::OpenUpdatePage());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(home / "opened").size() > 0; }));
    const std::string opened = ReadFile(home / "opened");
    EXPECT_EQ(opened.rfind("https://www.example.test/downloads/update/?v=1&", 0), 0u) << opened;
    const std::string reader = std::string(NUVIO_SOURCE_DIR) + "/tests/online/update_link_reader.py";
    const std::string url = opened.substr(0, opened.size() - 1);
    // Compares only the 16 characters up to the equals sign, because the version number is not
    // fixed by this test.
    EXPECT_EQ(Capture("/usr/bin/python3 '" + reader + "' '" + url + "' abcde").substr(0, 16), "djnuvio_version=");

    setenv("PATH", oldPath.c_str(), 1);
    ResetPreferencesForTesting();
}

}  // namespace
