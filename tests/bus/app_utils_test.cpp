/*
 * Checks the application utilities by installing fake hook objects, calling a utility and then
 * reading what the fakes recorded. Application code and foundation code ask separate hook objects,
 * so the first test installs one of each. The fakes are locals, so a test that installs them must
 * reset the hooks to null before it returns. The library sizes are shared state that outlives a
 * single call, and the size test expects them untouched when it begins.
 */
#include "tests/support/null_hooks.h"
#include "bus/app_utils.h"

#include "foundation/file_utils.h"
#include "foundation/foundation_hooks.h"
#include "foundation/journal.h"
#include "foundation/platform_services.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Answers for the higher layers: what was shown and sent.
class FakeHooks : public CStatusTextAppHooks {
public:
    // The value is dropped, so the tests check the kind and order of messages but not what they
    // carry.
    void SendMessage(AppUtilityMessage message, intptr_t value) override { messages.push_back(message); }
    void SetLibraryTextStyleSize(int size) override { styleSizes.push_back(size); }

    std::vector<AppUtilityMessage> messages;
    std::vector<int> styleSizes;
};

// Foundation's questions, installed beside the utilities' hooks: its notices and drives.
class FakeFoundationHooks : public CNullFoundationHooks {
public:
    bool ShowStatusText(const char16_t* text, bool, int, int) override
    {
        statusTexts.push_back(text);
        return true;
    }
    void AddDrive(int, const char16_t* root, const char16_t*, bool) override { drives.push_back(root); }

    std::vector<std::u16string> statusTexts;
    std::vector<std::u16string> drives;
};

}  // namespace

TEST(AppUtilsTest, StatusBarMessagesAndDrivesGoThroughTheHooks)
{
    // With no hooks installed there is nobody to show the text, and the call reports that by
    // returning false.
    EXPECT_FALSE(SetStatusBarText(u"nobody listens", false, 0, 3000));
    FakeHooks hooks;
    SetAppHooks(&hooks);
    EXPECT_TRUE(SetStatusBarText(u"hello", true, 0, 3000));
    EXPECT_EQ(hooks.texts.back(), u"hello");
    AnnounceAudioCD(nullptr);
    WithdrawAudioCD(nullptr);
    EXPECT_EQ(hooks.messages,
              (std::vector<AppUtilityMessage>{AppUtilityMessage::kAddAudioCD, AppUtilityMessage::kRemoveAudioCD}));

    // Foundation code asks its own hooks: a journal that cannot open reports on the status bar.
    FakeFoundationHooks foundation;
    SetFoundationHooks(&foundation);
    class Journal : public CJournal {
    public:
        // /proc accepts no new folders or files, so opening this path fails whatever rights the
        // test runs with.
        Journal() { m_path = CWideString(u"/proc/nuvio-cannot-write/x.db"); }
        bool Load() override { return false; }
        bool Save() override { return false; }
        bool WriteNextQueued() override { return false; }
        bool ReadHeader(FILE*) override { return false; }
        void WriteHeader(FILE*) override {}
    } journal;
    EXPECT_FALSE(journal.OpenForAppend());
    // Must be an assertion that ends the test: back() on an empty vector below would be undefined.
    ASSERT_EQ(foundation.statusTexts.size(), 1u);
    EXPECT_NE(foundation.statusTexts.back().find(u"/proc/nuvio-cannot-write/x.db"), std::u16string::npos);

    // The start-up drive is registered as "/".
    RegisterMountedVolumes();
    ASSERT_FALSE(foundation.drives.empty());
    EXPECT_EQ(foundation.drives[0], u"/");
    SetFoundationHooks(nullptr);
    SetAppHooks(nullptr);
    EXPECT_FALSE(SetStatusBarText(u"gone", false, 0, 3000));
}

TEST(AppUtilsTest, LibraryTextSizesStepWithinLimits)
{
    FakeHooks hooks;
    SetAppHooks(&hooks);
    EXPECT_EQ(GetLibraryFontSize(), 17);
    // 17 is the lower limit, so this step changes nothing, and an unchanged size sends no message.
    StepLibraryFontSize(false);
    EXPECT_EQ(GetLibraryFontSize(), 17);
    EXPECT_TRUE(hooks.messages.empty());
    // 50 is cut to the upper limit of 37. The two derived sizes follow the stored value, not the
    // requested one.
    SetLibraryFontSize(50);
    EXPECT_EQ(GetLibraryFontSize(), 37);
    EXPECT_EQ(GetLibraryFontSizeLarger(), 38);
    EXPECT_EQ(GetLibraryFontSizeSmallest(), 35);
    SetLibraryFontSize(5);
    EXPECT_EQ(GetLibraryFontSize(), 17);
    // One style update and one message for each of the two changes; the step that had no effect
    // left no trace.
    EXPECT_EQ(hooks.styleSizes, (std::vector<int>{37, 17}));
    EXPECT_EQ(hooks.messages.size(), 2u);
    SetLibraryFontSize(35);
    // Stepping up stops at 35, although setting a size directly allows up to 37.
    StepLibraryFontSize(true);
    EXPECT_EQ(GetLibraryFontSize(), 35);
    StepLibraryFontSize(false);
    EXPECT_EQ(GetLibraryFontSize(), 31);
    SetLibraryFontSize(22);
    StepLibraryFontSize(true);
    EXPECT_EQ(GetLibraryFontSize(), 24);
    StepLibraryFontSize(true);
    EXPECT_EQ(GetLibraryFontSize(), 26);
    StepLibraryFontSize(true);
    EXPECT_EQ(GetLibraryFontSize(), 30);
    // The way down differs from the way up: 22, 24, 26, 30 going up, but 30, 26, 22 going down,
    // without 24.
    StepLibraryFontSize(false);
    EXPECT_EQ(GetLibraryFontSize(), 26);
    StepLibraryFontSize(false);
    EXPECT_EQ(GetLibraryFontSize(), 22);

    hooks.messages.clear();
    // 0 is below the minimum and is stored as 3. The change message is sent for an adjusted size
    // as well.
    SetLibraryAlbumArtSize(0);
    EXPECT_EQ(GetLibraryAlbumArtSize(), 3);
    SetLibraryAlbumArtSize(5);
    EXPECT_EQ(GetLibraryAlbumArtSize(), 5);
    EXPECT_EQ(hooks.messages, (std::vector<AppUtilityMessage>{AppUtilityMessage::kLibraryAlbumArtSizeChanged,
                                                              AppUtilityMessage::kLibraryAlbumArtSizeChanged}));
    SetAppHooks(nullptr);
}

TEST(AppUtilsTest, SmallHelpers)
{
    // 3725 = 1 × 3600 + 2 × 60 + 5, with each part padded to two digits.
    EXPECT_EQ(FormatHoursMinutesSeconds(3725), CWideString(u"01:02:05"));
    // The index counts from zero, so 2 gives C. The caller owns the returned array and must
    // release it with delete[].
    char16_t* letter = NewLetterString(2);
    EXPECT_EQ(std::u16string(letter), u"C");
    delete[] letter;
    EXPECT_TRUE(BeginLibraryWrite());
    EXPECT_TRUE(BeginITunesUpdate());
    EXPECT_EQ(GetElementAtPoint(1, 2), nullptr);
    EXPECT_FALSE(IsQuickTimeUsable());
    SleepMilliseconds(1);
}
