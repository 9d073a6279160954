/*
 * Checks the preference store through its public calls: what a persist argument of zero or below
 * does, how absent, empty and differently typed values read, and what survives in the file. The
 * fixture gives a test its own configuration folder, and a reset drops the memory copy so that the
 * next call loads the file again. Set, save, reload and read is therefore the usual path to prove
 * persistence. Other tests plant a damaged file or use a forked process as a second user of the
 * same file. The last one covers the key builders alone.
 */
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "foundation/support_folder.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Takes ownership of an array returned by the store or a key builder and frees it. Null becomes
// the text "(null)", so that a failed read shows up as a plain mismatch instead of a crash.
std::u16string Take(char16_t* text)
{
    std::u16string out = text ? std::u16string(text) : std::u16string(u"(null)");
    delete[] text;
    return out;
}

// Each test gets its own XDG_CONFIG_HOME and an empty in-memory store.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.IsValid());
        m_folder = m_temp.Path();
        ResetPreferencesForTesting();
    }
    void TearDown() override { ResetPreferencesForTesting(); }

    // The path the store is expected to use under XDG_CONFIG_HOME. Tests that plant or inspect the
    // file depend on it matching the store's own choice.
    fs::path File() const { return m_folder / "nuvio" / "com.vorlan.dj.nuvio.xml"; }

    // Drops the memory copy: the next call reads what the file holds.
    static void Reload() { ResetPreferencesForTesting(); }

    nuvio_test::ScopedTempFolder m_temp{"nuvio-prefs"};
    // Must follow m_temp, whose path it needs during construction.
    nuvio_test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_temp.Path().string()};
    fs::path m_folder;
};

TEST_F(PreferencesTest, PersistZeroOrBelowDoesNothing)
{
    const uint8_t bytes[] = {1, 2, 3};
    SetPreferenceString(u"text", u"stored", 1);
    SetPreferenceInt32(u"int", 5, 1);
    SetPreferenceData(u"data", bytes, 3, 1);

    // Zero, an ordinary negative and the lowest int stand for the whole range in which a call must
    // neither read nor write.
    for (int persist : {0, -1, INT_MIN}) {
        SCOPED_TRACE(persist);
        // The outputs start with distinct odd values, so the checks below show that a refused read
        // leaves them untouched and not merely reset to zero.
        char16_t* text = nullptr;
        int32_t int32 = -7;
        int integer = -8;
        uint8_t* data = nullptr;
        int length = -9;
        EXPECT_FALSE(GetPreferenceString(u"text", &text, persist));
        EXPECT_EQ(text, nullptr);
        EXPECT_FALSE(GetPreferenceInt32(u"int", &int32, persist));
        EXPECT_EQ(int32, -7);
        EXPECT_FALSE(GetPreferenceInt(u"int", &integer, persist));
        EXPECT_EQ(integer, -8);
        EXPECT_FALSE(GetPreferenceData(u"data", &data, &length, persist));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, -9);

        SetPreferenceString(u"text", u"changed", persist);
        SetPreferenceInt32(u"int", 6, persist);
        SetPreferenceInt(u"int", 7, persist);
        SetPreferenceData(u"data", bytes, 1, persist);
        SetPreferenceData(u"data", nullptr, 0, persist);  // would remove with persist 1
        EXPECT_FALSE(RemovePreference(u"text", persist));
        SetPreferenceInt(u"new", 1, persist);
    }
    // Back with persist 1, the values from before the loop must still be there, which proves that
    // none of the sets or removals took effect.
    EXPECT_EQ(
        [] {
            char16_t* t = nullptr;
            GetPreferenceString(u"text", &t, 1);
            return Take(t);
        }(),
        u"stored");
    int32_t int32 = 0;
    EXPECT_TRUE(GetPreferenceInt32(u"int", &int32, 1));
    EXPECT_EQ(int32, 5);
    uint8_t* data = nullptr;
    int length = 0;
    ASSERT_TRUE(GetPreferenceData(u"data", &data, &length, 1));
    EXPECT_EQ(length, 3);
    delete[] data;
    int unused = 0;
    EXPECT_FALSE(GetPreferenceInt(u"new", &unused, 1));
}

TEST_F(PreferencesTest, AbsentKeyLeavesTheDefault)
{
    char16_t* text = nullptr;
    // The caller puts its default in the output variable beforehand, and a failed read must leave
    // it there.
    int integer = 42;
    uint8_t* data = nullptr;
    int length = 11;
    EXPECT_FALSE(GetPreferenceString(u"absent", &text, 1));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(GetPreferenceInt(u"absent", &integer, 1));
    EXPECT_EQ(integer, 42);
    EXPECT_FALSE(GetPreferenceData(u"absent", &data, &length, 1));
    EXPECT_EQ(length, 11);
    EXPECT_TRUE(RemovePreference(u"absent", 1));  // true: the request was made
}

TEST_F(PreferencesTest, EmptyValues)
{
    SetPreferenceString(u"empty text", u"", 1);
    char16_t* text = nullptr;
    ASSERT_TRUE(GetPreferenceString(u"empty text", &text, 1));
    // An empty string is a stored value: the read succeeds and returns an allocated array holding
    // just the terminator, unlike an absent key, which leaves the pointer null.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], 0);
    delete[] text;

    const uint8_t one = 9;
    // A valid pointer with length 0 stores an empty value. The null pointer further down removes
    // the key even though its length is 5, so the pointer decides and not the length.
    SetPreferenceData(u"empty data", &one, 0, 1);
    // A dummy nonnull address that is not dereferenced. It shows that a successful read of empty
    // data sets the pointer to null itself.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    int length = -1;
    ASSERT_TRUE(GetPreferenceData(u"empty data", &data, &length, 1));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(data, nullptr);

    SetPreferenceData(u"empty data", nullptr, 5, 1);  // null bytes remove the key
    length = 77;
    EXPECT_FALSE(GetPreferenceData(u"empty data", &data, &length, 1));
    EXPECT_EQ(length, 77);
}

TEST_F(PreferencesTest, BothIntegerKindsReadEachOther)
{
    // The ends of the 32-bit range are included because a sign or width mistake in storing or
    // parsing would show there first.
    for (int32_t value : {0, 1, -1, 10000, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(value);
        SetPreferenceInt32(u"a", value, 1);
        int asInt = 3;
        ASSERT_TRUE(GetPreferenceInt(u"a", &asInt, 1));
        EXPECT_EQ(asInt, value);

        SetPreferenceInt(u"b", value, 1);
        int32_t asInt32 = 3;
        ASSERT_TRUE(GetPreferenceInt32(u"b", &asInt32, 1));
        EXPECT_EQ(asInt32, value);
    }
}

TEST_F(PreferencesTest, AKeyOfAnotherKindReadsAsAbsent)
{
    // The bytes and the text both spell 42, so a store that converted by content would succeed
    // here. The recorded kind has to decide.
    const uint8_t bytes[] = {'4', '2'};
    SetPreferenceString(u"text", u"42", 1);
    SetPreferenceInt(u"int", 42, 1);
    SetPreferenceData(u"data", bytes, 2, 1);

    char16_t* text = nullptr;
    int integer = -1;
    uint8_t* data = nullptr;
    int length = -1;
    EXPECT_FALSE(GetPreferenceString(u"int", &text, 1));
    EXPECT_FALSE(GetPreferenceString(u"data", &text, 1));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(GetPreferenceInt(u"text", &integer, 1));
    EXPECT_FALSE(GetPreferenceInt32(u"data", &integer, 1));
    EXPECT_EQ(integer, -1);
    EXPECT_FALSE(GetPreferenceData(u"text", &data, &length, 1));
    EXPECT_FALSE(GetPreferenceData(u"int", &data, &length, 1));
    EXPECT_EQ(length, -1);

    // Setting a key with another kind leaves one entry, not two: the integer is gone and the text
    // is found.
    SetPreferenceString(u"int", u"now text", 1);  // a set replaces the kind
    EXPECT_FALSE(GetPreferenceInt(u"int", &integer, 1));
    EXPECT_EQ(Take([] {
                  char16_t* t = nullptr;
                  GetPreferenceString(u"int", &t, 1);
                  return t;
              }()),
              u"now text");
}

TEST_F(PreferencesTest, ValuesSurviveSynchronizeAndReload)
{
    // Keys that strain an XML file: markup characters, a surrogate pair, line breaks, a control
    // character that XML 1.0 cannot hold, and the empty key.
    const std::u16string keys[] = {u"OSTRA_Beats_1", u"Ordner \u00e4\u00f6 <&\">", u"\U0001F3A7 deck",
                                   u"line\nbreak\tand\x01control", u""};
    // Values with the same aim. Outer blanks and the carriage return must not be normalised away,
    // and the literal text "&#x41;" must come back as those six characters and not as "A".
    const std::u16string texts[] = {u"/home/dj/Music/\u97f3\u697d", u"  padded  ", u"\x1b[0m\r\n", u"\U0001D11E",
                                    u"&#x41;"};
    uint8_t bytes[300];
    // The cast keeps the low 8 bits, and since 7 is odd the first 256 entries run through every
    // byte value once. The remaining 44 repeat the start.
    for (int i = 0; i < 300; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < 5; ++i)
        SetPreferenceString(keys[i].c_str(), texts[i].c_str(), 1);
    // Works out as 10000 - 30000 / 4 = 10000 - 7500 = 2500, the number expected after the reload.
    SetPreferenceInt(u"fraction", 10000 - 10000 * 3 / 4, 1);
    SetPreferenceData(u"blob", bytes, 300, 1);
    SynchronizePreferences();
    ASSERT_TRUE(fs::exists(File()));
    // Without dropping the memory copy here, the reads below would succeed even if the file were
    // wrong.
    Reload();

    for (int i = 0; i < 5; ++i) {
        char16_t* text = nullptr;
        ASSERT_TRUE(GetPreferenceString(keys[i].c_str(), &text, 1)) << i;
        EXPECT_EQ(Take(text), texts[i]) << i;
    }
    int fraction = 0;
    ASSERT_TRUE(GetPreferenceInt(u"fraction", &fraction, 1));
    EXPECT_EQ(fraction, 2500);
    uint8_t* data = nullptr;
    int length = 0;
    ASSERT_TRUE(GetPreferenceData(u"blob", &data, &length, 1));
    ASSERT_EQ(length, 300);
    EXPECT_EQ(memcmp(data, bytes, 300), 0);
    delete[] data;

    // A removal has to reach the file as well; otherwise the reload would bring the old value
    // back.
    EXPECT_TRUE(RemovePreference(u"fraction", 1));
    SynchronizePreferences();
    Reload();
    EXPECT_FALSE(GetPreferenceInt(u"fraction", &fraction, 1));
}

TEST_F(PreferencesTest, ChangesReachTheFileSoonWithoutASynchronize)
{
    // A stored change is written out by the store on its own shortly after: a crash that comes before
    // the next synchronise (dropping the memory copy unsaved) keeps it.
    SetPreferenceInt(u"a", 1, 1);
    SetPreferenceString(u"b", u"kept", 1);
    // Waits for the store's own writer instead of calling SynchronizePreferences, so the reload
    // proves that the background write happened.
    WaitForPreferenceWritesForTesting();
    Reload();
    int value = 0;
    EXPECT_TRUE(GetPreferenceInt(u"a", &value, 1));
    EXPECT_EQ(value, 1);
    char16_t* text = nullptr;
    ASSERT_TRUE(GetPreferenceString(u"b", &text, 1));
    EXPECT_EQ(Take(text), u"kept");
    EXPECT_TRUE(RemovePreference(u"b", 1));
    WaitForPreferenceWritesForTesting();
    Reload();
    EXPECT_FALSE(GetPreferenceString(u"b", &text, 1));

    SetPreferenceInt(u"a", 2, 1);
    SynchronizePreferences();
    // With nothing changed since, neither a synchronise nor the store's own writing touches the file.
    const std::string outside = "<preferences><entry key=\"a\" kind=\"int\" value=\"3\"/></preferences>";
    // Changes the file behind the store's back: it now says 3 while memory holds 2. The temporary
    // stream closes at the end of the statement, so the text is on disk before the next call.
    std::ofstream(File(), std::ios::trunc) << outside;
    // Setting the value already held in memory counts as no change. If it marked the store as
    // changed, the next save would overwrite the 3.
    SetPreferenceInt(u"a", 2, 1);
    SynchronizePreferences();
    WaitForPreferenceWritesForTesting();
    std::stringstream now;
    now << std::ifstream(File()).rdbuf();
    EXPECT_EQ(now.str(), outside);
}

TEST_F(PreferencesTest, DamagedFileGivesDefaultsAndIsKept)
{
    // The folder has to be made by hand because nothing has been saved yet in this test.
    fs::create_directories(File().parent_path());
    // The entry itself is well formed, but the closing root tag is missing. The whole file must be
    // refused, so the value 1 must not be read.
    std::ofstream(File()) << "<preferences><entry key=\"a\" kind=\"int\" value=\"1\"/>";  // cut short
    InitPreferences();
    int value = 99;
    EXPECT_FALSE(GetPreferenceInt(u"a", &value, 1));
    EXPECT_EQ(value, 99);

    // Saving after the damage writes a new file in place of the bad one, and the new value must
    // survive a reload.
    SetPreferenceInt(u"b", 2, 1);
    SynchronizePreferences();
    Reload();
    EXPECT_TRUE(GetPreferenceInt(u"b", &value, 1));
    // Exactly one copy is expected: the damaged file is set aside once, and the later save and
    // reload of a good file add no further one.
    int damagedCopies = 0;
    for (const auto& entry : fs::directory_iterator(File().parent_path()))
        if (entry.path().filename().string().rfind("com.vorlan.dj.nuvio.xml.damaged-", 0) == 0)
            ++damagedCopies;
    EXPECT_EQ(damagedCopies, 1);
}

// A settings file that cannot be used is reported in the support folder's log, naming the kept copy.
TEST_F(PreferencesTest, DamagedFileIsReportedInTheLog)
{
    const fs::path home = m_folder / "home";
    fs::create_directories(home / "Music");
    // HOME has to be replaced before InitSupportFolder, because the log is expected under this
    // folder's Music directory. The scoped object keeps the change within this test.
    nuvio_test::ScopedEnv homeVariable{"HOME", home.string()};
    // Comes before InitPreferences so that the support folder is set up by the time the damaged
    // file is reported.
    InitSupportFolder();
    fs::create_directories(File().parent_path());
    std::ofstream(File()) << "not a settings file";
    InitPreferences();
    std::ifstream log(home / "Music" / "_Vorlan_" / "Preferences.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("damaged"), std::string::npos);
    EXPECT_NE(text.str().find("com.vorlan.dj.nuvio.xml.damaged-"), std::string::npos);

    // A file that reads well adds nothing.
    SetPreferenceInt(u"a", 1, 1);
    SynchronizePreferences();
    Reload();
    // Loads the file just saved. The log is then read again and compared in full with the first
    // reading, so even one extra line would fail.
    InitPreferences();
    std::ifstream again(home / "Music" / "_Vorlan_" / "Preferences.log");
    std::stringstream second;
    second << again.rdbuf();
    EXPECT_EQ(second.str(), text.str());
}

// Runs `body` in a child process with a fresh store; the child's exit status is body's result.
int RunInChild(int (*body)())
{
    pid_t pid = fork();
    if (pid == 0) {
        // The child starts with a copy of the parent's memory, store included. Without this reset
        // it would read that copy and prove nothing about the file.
        ResetPreferencesForTesting();
        // Uses _exit so that the child does not run the exit handlers or flush the stream buffers
        // it shares by copy with the test program.
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(PreferencesTest, AnotherProcessReadsWhatOneWrote)
{
    SetPreferenceString(u"from parent", u"Caf\u00e9 \U0001F3B5", 1);
    SetPreferenceInt32(u"OSTRA_Beats_2", -16, 1);
    // Must come before the fork, since the child sees just what is in the file.
    SynchronizePreferences();

    int childResult = RunInChild([]() -> int {
        char16_t* text = nullptr;
        if (!GetPreferenceString(u"from parent", &text, 1))
            return 10;
        bool same = std::u16string(text) == u"Caf\u00e9 \U0001F3B5";
        delete[] text;
        int beats = 0;
        if (!same || !GetPreferenceInt(u"OSTRA_Beats_2", &beats, 1) || beats != -16)
            return 11;
        const uint8_t bytes[] = {0, 255, 10};
        SetPreferenceData(u"from child", bytes, 3, 1);
        RemovePreference(u"from parent", 1);
        SynchronizePreferences();
        return 0;
    });
    ASSERT_EQ(childResult, 0);

    // The parent still holds its values from before the child ran, so it has to drop them to see
    // the child's changes.
    Reload();
    uint8_t* data = nullptr;
    int length = 0;
    ASSERT_TRUE(GetPreferenceData(u"from child", &data, &length, 1));
    ASSERT_EQ(length, 3);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[1], 255);
    EXPECT_EQ(data[2], 10);
    delete[] data;
    char16_t* text = nullptr;
    EXPECT_FALSE(GetPreferenceString(u"from parent", &text, 1));
}

// Pins the exact spelling of the keys, since stored preferences are found again by it.
TEST(PreferenceKeyTest, DeckAndSlotKeys)
{
    struct Case {
        char16_t* key;
        std::u16string expected;
    };
    // The extremes test the space reserved for numbers: INT_MIN takes 11 characters and has no
    // positive counterpart in int, and the slot case with an empty base needs 10 + 1 + 11 = 22.
    Case cases[] = {
        {MakeDeckPreferenceKey(u"OSTRA_Beats_", 2), u"OSTRA_Beats_2"},
        {MakeSlotPreferenceKey(u"OSTRA_Selected_Effect_", 1, 3), u"OSTRA_Selected_Effect_1_3"},
        {MakeDeckPreferenceKey(u"OSTRA_Beats_", 1234567890), u"OSTRA_Beats_1234567890"},
        {MakeDeckPreferenceKey(u"K", INT_MIN), u"K-2147483648"},
        {MakeSlotPreferenceKey(u"", 2147483647, -2147483647), u"2147483647_-2147483647"},
        {MakeSlotPreferenceKey(u"\u00c4\U0001F3A7_", 10, 12), u"\u00c4\U0001F3A7_10_12"},
    };
    for (Case& c : cases)
        EXPECT_EQ(Take(c.key), c.expected);
}

}  // namespace
