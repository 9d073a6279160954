/*
 * Turns a device or card name into an ALSA card index, then reads that card's usbid file. One
 * lookup takes the index from the name's hw suffix or, failing that, from a matching id file; the
 * other scans the cards list for a short name. Paths start at g_root, which has no lock, so change
 * it only while no lookup runs.
 */
#include "platform/alsa_card_ids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

std::string g_root = "/proc/asound";

// The highest card index ALSA gives (SNDRV_CARDS).
constexpr int kMaxCards = 32;

// Reads at most capacity - 1 bytes to leave room for the terminator, and trims trailing newlines
// and spaces so that callers can compare the text directly. An unreadable or blank file gives
// false.
bool ReadSmallFile(const std::string& path, char* buffer, size_t capacity)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    size_t n = std::fread(buffer, 1, capacity - 1, f);
    std::fclose(f);
    buffer[n] = '\0';
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == ' '))
        buffer[--n] = '\0';
    return n > 0;
}

// "(hw:N," or "(hw:N)" inside a PortAudio hardware device name. Returns: N, or -1.
int CardFromHwSuffix(const char* name)
{
    const char* p = std::strstr(name, "(hw:");
    if (!p)
        return -1;
    p += 4;
    char* end = nullptr;
    long card = std::strtol(p, &end, 10);
    // "(hw:2,0)" stops at the comma and gives 2; "(hw:Keys)" has no digits, so end == p and the
    // result is -1.
    if (end == p || (*end != ',' && *end != ')') || card < 0 || card >= kMaxCards)
        return -1;
    return static_cast<int>(card);
}

int CardFromId(const char* name)
{
    char id[64];
    for (int card = 0; card < kMaxCards; ++card)
        if (ReadSmallFile(g_root + "/card" + std::to_string(card) + "/id", id, sizeof id) && std::strcmp(id, name) == 0)
            return card;
    return -1;
}

}  // namespace

bool GetAlsaDeviceUsbIds(const char* deviceName, int* vendor, int* product)
{
    if (!deviceName)
        return false;
    int card = CardFromHwSuffix(deviceName);
    if (card < 0)
        card = CardFromId(deviceName);
    if (card < 0)
        return false;
    char text[32];
    if (!ReadSmallFile(g_root + "/card" + std::to_string(card) + "/usbid", text, sizeof text))
        return false;
    // The file holds "vvvv:pppp" in hexadecimal.
    unsigned v = 0;
    unsigned p = 0;
    char tail = 0;
    // The %c catches trailing text: "1234:abcd" converts two fields and passes, "1234:abcdef"
    // converts three and fails. The outputs are written only after this test.
    if (std::sscanf(text, "%4x:%4x%c", &v, &p, &tail) != 2)
        return false;
    *vendor = static_cast<int>(v);
    *product = static_cast<int>(p);
    return true;
}

int GetUsbProductIdForCardName(const char* cardName)
{
    if (!cardName || !*cardName)
        return 0;
    FILE* f = std::fopen((g_root + "/cards").c_str(), "r");
    if (!f)
        return 0;
    // Lines: " N [id             ]: driver - short name", then a line with the long name.
    char line[256];
    int found = -1;
    while (found < 0 && std::fgets(line, sizeof line, f)) {
        int card = -1;
        // sscanf returns 1 once the number is read, bracket or not, so the "]: " search below also
        // has to reject long-name lines that begin with a digit.
        if (std::sscanf(line, " %d [", &card) != 1 || card < 0 || card >= kMaxCards)
            continue;
        const char* dash = std::strstr(line, "]: ");
        // Searching from "]: " keeps a " - " inside the id from matching.
        dash = dash ? std::strstr(dash, " - ") : nullptr;
        if (!dash)
            continue;
        std::string name = dash + 3;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        if (name == cardName)
            found = card;
    }
    std::fclose(f);
    if (found < 0)
        return 0;
    char text[32];
    unsigned v = 0, p = 0;
    if (!ReadSmallFile(g_root + "/card" + std::to_string(found) + "/usbid", text, sizeof text) ||
        std::sscanf(text, "%4x:%4x", &v, &p) != 2)
        return 0;
    return static_cast<int>(p);
}

void SetAsoundRootForTesting(const char* root) { g_root = root ? root : "/proc/asound"; }

}  // namespace platform
