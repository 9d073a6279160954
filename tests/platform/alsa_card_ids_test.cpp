// USB ids of the ALSA card behind a PortAudio device name, from a stand-in for /proc/asound.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/alsa_card_ids.h"
#include "tests/support/scoped_temp.h"

namespace {

// Lays out one card as a cardN folder with an id file and, for a USB card, a usbid file. A null
// usbid leaves that file out, which is how the tests describe a card that is not on USB.
void WriteCard(const std::filesystem::path& root, int card, const char* id, const char* usbid)
{
    std::filesystem::path folder = root / ("card" + std::to_string(card));
    std::filesystem::create_directories(folder);
    FILE* f = std::fopen((folder / "id").c_str(), "w");
    std::fputs(id, f);
    std::fclose(f);
    if (usbid) {
        f = std::fopen((folder / "usbid").c_str(), "w");
        std::fputs(usbid, f);
        std::fclose(f);
    }
}

}  // namespace

TEST(AlsaCardIdsTest, FindsTheCardByHardwareSuffixOrId)
{
    nuvio_test::ScopedTempFolder root("nuvio-asound");
    ASSERT_TRUE(root.IsValid());
    WriteCard(root.Path(), 0, "PCH\n", nullptr);  // a built-in card: no USB ids
    WriteCard(root.Path(), 1, "CODEC\n", "154e:500b\n");
    WriteCard(root.Path(), 12, "Mixdeck\n", "08E4:0163\n");  // upper-case hex digits
    WriteCard(root.Path(), 2, "Broken\n", "nonsense\n");
    platform::SetAsoundRootForTesting(root.Path().c_str());

    // A number after "hw:" picks the card folder and has to be read whole: hw:12 taken as card 1
    // would give 154e:500b. A bare "CODEC" is matched against the id files instead. The failing
    // names lead to a card without a usbid file, one with malformed text, a folder that does not
    // exist, a card that is not a number, or no card at all.
    struct Case {
        const char* name;
        bool found;
        int vendor;
        int product;
    } cases[] = {
        {"USB Audio CODEC: Audio (hw:1,0)", true, 0x154e, 0x500b},
        {"Mixdeck: USB Audio (hw:12,0)", true, 0x08e4, 0x0163},
        {"CODEC", true, 0x154e, 0x500b},
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", false, 0, 0},
        {"Broken: USB (hw:2,0)", false, 0, 0},
        {"Gone: USB (hw:7,0)", false, 0, 0},
        {"Odd (hw:x,0)", false, 0, 0},
        {"default", false, 0, 0},
        {nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        // Starting at -1 makes a call that reports success without filling in the ids fail the
        // comparisons below.
        int vendor = -1;
        int product = -1;
        EXPECT_EQ(platform::GetAlsaDeviceUsbIds(c.name, &vendor, &product), c.found);
        if (c.found) {
            EXPECT_EQ(vendor, c.vendor);
            EXPECT_EQ(product, c.product);
        }
    }
    // Takes the folder's path back before root goes out of scope, so later tests do not run
    // against it.
    platform::SetAsoundRootForTesting(nullptr);
}

TEST(AlsaCardIdsTest, TheUsbProductIdOfAMIDIClientComesFromItsCardsShortName)
{
    nuvio_test::ScopedTempFolder root("nuvio-asound");
    ASSERT_TRUE(root.IsValid());
    WriteCard(root.Path(), 0, "PCH\n", nullptr);
    WriteCard(root.Path(), 1, "II\n", "15e4:004b\n");
    WriteCard(root.Path(), 3, "Pro\n", nullptr);
    // Each entry in this list takes two lines: the first has the card number, the id in brackets,
    // the driver and the short name, the second the long name. The number leads on to the usbid
    // file in the card's folder, so "MixTrack Pro II" goes to card 1 and product 004b.
    FILE* f = std::fopen((root.Path() / "cards").c_str(), "w");
    std::fputs(" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
               "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
               " 1 [II             ]: USB-Audio - MixTrack Pro II\n"
               "                      Numark MixTrack Pro II at usb-0000:00:14.0-2, full speed\n"
               " 3 [Pro            ]: USB-Audio - MixTrack Pro\n"
               "                      Numark MixTrack Pro at usb-0000:00:14.0-3, full speed\n",
               f);
    std::fclose(f);
    platform::SetAsoundRootForTesting(root.Path().c_str());
    // The short name must match as a whole. "MixTrack Pro" is also the start of card 1's name, and
    // a prefix match would return 0x004b instead of 0. Zero stands both for an unknown name and
    // for a card without USB ids.
    struct {
        const char* name;
        int product;
    } const cases[] = {
        {"MixTrack Pro II", 0x004b},
        {"MixTrack Pro", 0},  // a card without USB ids
        {"HDA Intel PCH", 0},
        {"II", 0},  // the card id is not its name
        {"Numark MixTrack Pro II at usb-0000:00:14.0-2, full speed", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::GetUsbProductIdForCardName(c.name), c.product) << (c.name ? c.name : "null");
    platform::SetAsoundRootForTesting(nullptr);
}
