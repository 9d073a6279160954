/*
 * Exercises a key-value store kept in one XML file, using real files in a temporary folder. A
 * typical test loads the store, sets values, saves, and reads the file back through a second
 * object, so that the result comes from disk and not from the first object's memory. The fixture
 * gives each test a fresh folder and can list whatever a load or save left beside the file. The
 * load result tells how the store began: loaded, missing, damaged, recovered or unreadable. The
 * path test stands apart, as it changes environment variables of the whole process and puts them
 * back.
 */
#include "platform/preferences_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    // Binary mode keeps the bytes as they are, which the comparisons with damaged content and with
    // the NUL-separated script output rely on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

platform::PreferenceValue Text(const std::string& text)
{
    platform::PreferenceValue v;
    v.kind = platform::PreferenceValue::Kind::Text;
    v.text = text;
    return v;
}

platform::PreferenceValue Int(int32_t number)
{
    platform::PreferenceValue v;
    v.kind = platform::PreferenceValue::Kind::Int;
    v.number = number;
    return v;
}

platform::PreferenceValue Data(std::vector<uint8_t> bytes)
{
    platform::PreferenceValue v;
    v.kind = platform::PreferenceValue::Kind::Data;
    v.bytes = std::move(bytes);
    return v;
}

class PreferencesFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/nuvio-prefs-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_path = m_folder / "com.example.test.xml";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Names in the folder other than the preferences file itself.
    std::vector<std::string> OtherNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            if (entry.path() != m_path)
                names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to give a stable
        // result.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_folder;
    fs::path m_path;
};

// Keys and values that stress the XML layer: markup characters, a literal character reference,
// every kind of whitespace and control character, non-characters, text beyond the BMP, empties.
const std::vector<std::pair<std::string, platform::PreferenceValue>>& TrickyEntries()
{
    // Built once on first use and then shared, so tests must treat the entries as read-only. The
    // keys are all different, which lets the size of this list serve as the expected entry count.
    static const std::vector<std::pair<std::string, platform::PreferenceValue>> entries = [] {
        std::vector<uint8_t> allBytes;
        // The counter is an int because a uint8_t could never reach 256 and the loop would not
        // end.
        for (int i = 0; i < 256; ++i)
            allBytes.push_back(static_cast<uint8_t>(i));
        std::string controls;
        // Starts at 1, so NUL is left out. XML 1.0 allows just tab, line feed and carriage return
        // from this range; the others cannot appear even as character references and need another
        // encoding.
        for (char c = 1; c < 0x20; ++c)
            controls += c;
        return std::vector<std::pair<std::string, platform::PreferenceValue>>{
            {"OSTRA_Beats_1", Int(4)},
            {"min", Int(INT32_MIN)},
            {"max", Int(INT32_MAX)},
            {"", Text("empty key")},
            {"markup <a href=\"x\">&amp; 'q'</a>", Text("<b>&lt;\"'&</b>")},
            {"&#x41;", Text("&#x41;&#65;&bogus;")},
            {"sp  aces ", Text("  lead, inner   and trail  ")},
            {"whitespace\t\n\r", Text("a\r\nb\tc\n\n")},
            {"controls" + controls, Text("x" + controls + "\x7f")},
            {"non-characters \xEF\xBF\xBE\xEF\xBF\xBF", Text("\xEF\xBF\xBF")},
            {"\xC3\xBC"
             "ber \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xF0\x9F\x8E\xA7",
             Text("\xE2\x99\xAD \xF0\x9F\x8E\xA7 \xE6\x97\xA5\xE6\x9C\xAC")},
            {"empty text", Text("")},
            {"empty data", Data({})},
            {"all bytes", Data(allBytes)},
            {"one byte", Data({0})},
            {"two bytes", Data({0xff, 0x00})},
        };
    }();
    return entries;
}

TEST_F(PreferencesFileTest, EveryKeyKindAndValueComesBackFromTheFile)
{
    // Each test that saves calls Load first, even where no file exists yet; Missing is a normal
    // start and does not prevent saving.
    platform::CPreferencesFile writer(m_path.string());
    EXPECT_EQ(writer.Load(), platform::PreferencesLoadResult::Missing);
    for (const auto& [key, value] : TrickyEntries())
        ASSERT_TRUE(writer.Set(key, value)) << key;
    ASSERT_TRUE(writer.Save());

    platform::CPreferencesFile reader(m_path.string());
    ASSERT_EQ(reader.Load(), platform::PreferencesLoadResult::Loaded);
    // The count catches surplus entries, which looking up the known keys one by one would miss.
    EXPECT_EQ(reader.Count(), TrickyEntries().size());
    for (const auto& [key, value] : TrickyEntries()) {
        const platform::PreferenceValue* found = reader.Find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_TRUE(*found == value) << key;
    }
    // Filling the store from the file does not count as a change, so a save straight after loading
    // has nothing to write.
    EXPECT_FALSE(reader.IsChanged());
    EXPECT_TRUE(OtherNames().empty()) << "the temporary file was left behind";
}

// A strict XML 1.0 parser (Python's expat) accepts the file and sees the same keys and texts.
TEST_F(PreferencesFileTest, FileIsWellFormedXmlForAStrictParser)
{
    platform::CPreferencesFile writer(m_path.string());
    writer.Load();
    for (const auto& [key, value] : TrickyEntries())
        writer.Set(key, value);
    ASSERT_TRUE(writer.Save());

    // The script writes each key and value followed by a NUL, a byte that none of the test texts
    // contains, so neighbouring fields cannot run together. Integers and data get a prefix that
    // shows their kind. For keys and texts it takes the plain attribute if present and otherwise
    // decodes the base64 one. A failed assertion or parse error gives a non-zero exit status.
    const char* script =
        "import sys, base64, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "assert root.tag == 'preferences', root.tag\n"
        "def text(e, plain, enc):\n"
        "    return e.get(plain) if e.get(plain) is not None else base64.b64decode(e.get(enc)).decode('utf-8')\n"
        "out = open(sys.argv[2], 'wb')\n"
        "for e in root:\n"
        "    k = text(e, 'key', 'key64')\n"
        "    kind = e.get('kind')\n"
        "    if kind == 'text': v = text(e, 'value', 'value64')\n"
        "    elif kind == 'int': v = 'int:' + e.get('value')\n"
        "    else: v = 'data:' + base64.b64decode(e.get('value'), validate=True).hex()\n"
        "    out.write((k + '\\0' + v + '\\0').encode('utf-8'))\n";
    fs::path scriptPath = m_folder / "check.py";
    fs::path outPath = m_folder / "seen.bin";
    WriteFile(scriptPath, script);
    std::string command =
        "/usr/bin/python3 '" + scriptPath.string() + "' '" + m_path.string() + "' '" + outPath.string() + "'";
    // On failure the message shows the whole preferences file, since the temporary folder is gone
    // after the test.
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(m_path);

    // The file lists the entries in key order, as std::map orders them.
    std::string expected;
    // TrickyEntries is in writing order, so it is sorted here first; the empty key, for instance,
    // moves to the front.
    std::map<std::string, platform::PreferenceValue> sorted(TrickyEntries().begin(), TrickyEntries().end());
    for (const auto& [key, value] : sorted) {
        // Adding the char '\0' appends a real NUL byte, whereas adding the literal "\0" would
        // append nothing.
        expected += key + '\0';
        if (value.kind == platform::PreferenceValue::Kind::Text) {
            expected += value.text;
        } else if (value.kind == platform::PreferenceValue::Kind::Int) {
            expected += "int:" + std::to_string(value.number);
        } else {
            expected += "data:";
            char hex[3];
            for (uint8_t b : value.bytes) {
                // Two hex digits and the terminator fill the three bytes exactly; %02x keeps the
                // leading zero, so 0 becomes 00 as in Python's hex().
                snprintf(hex, sizeof hex, "%02x", b);
                expected += hex;
            }
        }
        expected += '\0';
    }
    EXPECT_EQ(ReadFile(outPath), expected);
}

TEST_F(PreferencesFileTest, DamagedFileIsMovedAsideAndGivesAnEmptyStore)
{
    // Each text breaks a single rule, in the XML itself, the element names, the attributes, the
    // number, the base64 or the encoding. 2147483648 is one more than INT32_MAX, so it must be
    // refused and not wrapped. The last case repeats a key, and neither value may win silently.
    const std::vector<std::string> damaged = {
        "",
        "not xml at all",
        "<preferences><entry key=\"a\" kind=\"int\" value=\"1\"/>",  // cut short
        "<settings/>",
        "<preferences/><preferences/>",
        "<preferences>loose text</preferences>",
        "<preferences><item key=\"a\" kind=\"int\" value=\"1\"/></preferences>",
        "<preferences><entry kind=\"int\" value=\"1\"/></preferences>",
        "<preferences><entry key=\"a\" key64=\"YQ==\" kind=\"int\" value=\"1\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"int\" value=\"12x\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"int\" value=\"2147483648\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"int\" value=\"\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"float\" value=\"1.5\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"text\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"data\" value=\"YQ=\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"data\" value=\"Y=Q=\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"data\" value=\"YQ*=\"/></preferences>",
        "<preferences><entry key64=\"/w==\" kind=\"int\" value=\"1\"/></preferences>",  // key not UTF-8
        "<preferences><entry key=\"\xff\" kind=\"int\" value=\"1\"/></preferences>",
        "<preferences><entry key=\"a\" kind=\"int\" value=\"1\"/><entry key=\"a\" kind=\"int\" "
        "value=\"2\"/></preferences>",
    };
    for (const std::string& content : damaged) {
        SCOPED_TRACE(content);
        // A new folder for each case removes the damaged copy and the saved file of the case
        // before.
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        WriteFile(m_path, content);

        platform::CPreferencesFile file(m_path.string());
        ASSERT_EQ(file.Load(), platform::PreferencesLoadResult::Damaged);
        // One bad entry discards the whole file: entries read before the fault was met must not
        // stay in the store.
        EXPECT_EQ(file.Count(), 0u);
        EXPECT_FALSE(fs::exists(m_path));
        ASSERT_FALSE(file.DamagedCopyPath().empty());
        EXPECT_EQ(fs::path(file.DamagedCopyPath()).parent_path(), m_folder);
        // rfind with start position 0 can match only at the beginning, so this tests for a prefix
        // and leaves the rest of the name open.
        EXPECT_EQ(fs::path(file.DamagedCopyPath()).filename().string().rfind("com.example.test.xml.damaged-", 0), 0u);
        EXPECT_EQ(ReadFile(file.DamagedCopyPath()), content);

        // The store works on; the damaged copy stays.
        file.Set("a", Int(7));
        ASSERT_TRUE(file.Save());
        // A second object proves that the value reached the file and that the new file is accepted
        // as undamaged.
        platform::CPreferencesFile again(m_path.string());
        ASSERT_EQ(again.Load(), platform::PreferencesLoadResult::Loaded);
        ASSERT_NE(again.Find("a"), nullptr);
        EXPECT_EQ(again.Find("a")->number, 7);
        EXPECT_EQ(ReadFile(file.DamagedCopyPath()), content);
    }
}

TEST_F(PreferencesFileTest, AnEarlierDamagedCopyIsNeverOverwritten)
{
    std::vector<std::string> copies;
    for (int i = 0; i < 3; ++i) {  // within one second the copies share a time stamp
        // The previous round's Load moved the file away, so this creates a new one under the same
        // name.
        WriteFile(m_path, "damaged " + std::to_string(i));
        platform::CPreferencesFile file(m_path.string());
        ASSERT_EQ(file.Load(), platform::PreferencesLoadResult::Damaged);
        copies.push_back(file.DamagedCopyPath());
    }
    // If two rounds had picked the same name, the earlier path would now show the later text, for
    // example "damaged 1" in copies[0].
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFile(copies[i]), "damaged " + std::to_string(i));
    EXPECT_EQ(OtherNames().size(), 3u);
}

TEST_F(PreferencesFileTest, LeftoverTemporaryWithoutOriginalIsRecovered)
{
    {
        platform::CPreferencesFile file(m_path.string());
        file.Load();
        file.Set("kept", Text("value"));
        ASSERT_TRUE(file.Save());
    }
    fs::rename(m_path, m_path.string() + ".tmp");  // as if the save stopped before its rename

    platform::CPreferencesFile file(m_path.string());
    // A complete temporary is as good as the original, so Load adopts it. The checks below show
    // that it was renamed into place and not just read, as no .tmp remains.
    ASSERT_EQ(file.Load(), platform::PreferencesLoadResult::Recovered);
    ASSERT_NE(file.Find("kept"), nullptr);
    EXPECT_EQ(file.Find("kept")->text, "value");
    EXPECT_TRUE(fs::exists(m_path));
    EXPECT_TRUE(OtherNames().empty());
}

TEST_F(PreferencesFileTest, PartialTemporaryWithoutOriginalGivesAnEmptyStore)
{
    // The text stops inside an attribute name, so it cannot be parsed. With no original present
    // this counts as Missing, not Damaged: a half-written temporary is no user file worth keeping
    // a copy of.
    WriteFile(m_path.string() + ".tmp", "<preferences><entry key=\"a\" kind=\"int\" val");
    platform::CPreferencesFile file(m_path.string());
    EXPECT_EQ(file.Load(), platform::PreferencesLoadResult::Missing);
    EXPECT_EQ(file.Count(), 0u);
    file.Set("a", Int(1));
    ASSERT_TRUE(file.Save());
    // After the save neither the old .tmp nor a damaged copy is left, so the leftover did not get
    // in the way of the new temporary.
    EXPECT_TRUE(OtherNames().empty());
}

TEST_F(PreferencesFileTest, SavesOnlyWhenSomethingChanged)
{
    platform::CPreferencesFile file(m_path.string());
    file.Load();
    // Having nothing to write counts as success, so callers may save at any time without asking
    // IsChanged first.
    ASSERT_TRUE(file.Save());
    EXPECT_FALSE(fs::exists(m_path)) << "nothing changed, nothing written";

    file.Set("a", Int(1));
    ASSERT_TRUE(file.Save());
    // Another writer's content stays while nothing changes here, also after setting equal values
    // or removing an absent key.
    const std::string outside = "<preferences><entry key=\"b\" kind=\"int\" value=\"2\"/></preferences>";
    // The store in memory knows only "a" and the file now only "b", so any write by this object
    // would show at once.
    WriteFile(m_path, outside);
    file.Set("a", Int(1));
    EXPECT_FALSE(file.Remove("absent"));
    EXPECT_FALSE(file.IsChanged());
    ASSERT_TRUE(file.Save());
    EXPECT_EQ(ReadFile(m_path), outside);

    // A real change makes Save write the store's own content in full. It does not merge with the
    // file: the other writer's "b" is lost and the reader finds no entries.
    EXPECT_TRUE(file.Remove("a"));
    EXPECT_TRUE(file.IsChanged());
    ASSERT_TRUE(file.Save());
    platform::CPreferencesFile reader(m_path.string());
    reader.Load();
    EXPECT_EQ(reader.Count(), 0u);
}

TEST_F(PreferencesFileTest, UnreadableFileBlocksSavingAndIsLeftAlone)
{
    fs::create_directory(m_path);  // a folder where the file should be: open works, read fails
    platform::CPreferencesFile file(m_path.string());
    EXPECT_EQ(file.Load(), platform::PreferencesLoadResult::Unreadable);
    // The change gives Save something to write, since an unchanged store may report success
    // without touching the disk. Save must still fail, because what the unreadable file holds is
    // unknown and would be lost.
    file.Set("a", Int(1));
    EXPECT_FALSE(file.Save());
    EXPECT_TRUE(fs::is_directory(m_path));

    platform::CPreferencesFile nowhere("");
    EXPECT_EQ(nowhere.Load(), platform::PreferencesLoadResult::Unreadable);
    nowhere.Set("a", Int(1));
    ASSERT_NE(nowhere.Find("a"), nullptr);  // still works in memory
    EXPECT_FALSE(nowhere.Save());
}

TEST_F(PreferencesFileTest, InvalidUtf8IsRefusedAtSet)
{
    platform::CPreferencesFile file(m_path.string());
    file.Load();
    // A lone lead byte without its continuation byte. Keys and text values are both checked, and a
    // refused Set leaves neither an entry nor the changed mark behind.
    EXPECT_FALSE(file.Set("\xc3", Int(1)));
    EXPECT_FALSE(file.Set("a", Text("\xed\xa0\x80")));  // an encoded surrogate
    EXPECT_EQ(file.Count(), 0u);
    EXPECT_FALSE(file.IsChanged());
}

TEST_F(PreferencesFileTest, SaveCreatesMissingFoldersAndKeepsALinkedFileLinked)
{
    // Neither "a" nor "b" exists yet, so Save has to create two levels of folders.
    fs::path nested = m_folder / "a" / "b" / "prefs.xml";
    platform::CPreferencesFile file(nested.string());
    file.Load();
    file.Set("a", Int(1));
    ASSERT_TRUE(file.Save());
    EXPECT_TRUE(fs::exists(nested));

    fs::path target = m_folder / "real.xml";
    fs::copy_file(nested, target);
    // Renaming a temporary onto the link's own path would replace the link with a plain file. Save
    // therefore has to write to the file that the link points to, which the reader at the end
    // opens directly.
    fs::create_symlink(target, m_path);
    platform::CPreferencesFile linked(m_path.string());
    ASSERT_EQ(linked.Load(), platform::PreferencesLoadResult::Loaded);
    linked.Set("b", Int(2));
    ASSERT_TRUE(linked.Save());
    EXPECT_TRUE(fs::is_symlink(m_path));
    platform::CPreferencesFile reader(target.string());
    reader.Load();
    EXPECT_NE(reader.Find("b"), nullptr);
}

TEST(PreferencesFilePathTest, FollowsTheBaseDirectoryRules)
{
    const char* savedXdg = getenv("XDG_CONFIG_HOME");
    const char* savedHome = getenv("HOME");
    // Copies are needed because setenv and unsetenv may invalidate the pointers from getenv.
    // Afterwards the pointers serve only to tell an unset variable from an empty one.
    std::string xdg = savedXdg ? savedXdg : "";
    std::string home = savedHome ? savedHome : "";
    struct Case {
        const char* xdg;  // null: unset
        const char* expected;
    };
    // A trailing slash must not be doubled. A relative, empty or unset value is ignored in favour
    // of .config in the home folder.
    const Case cases[] = {
        {"/cfg", "/cfg/nuvio/com.vorlan.dj.nuvio.xml"},
        {"/cfg/", "/cfg/nuvio/com.vorlan.dj.nuvio.xml"},
        {"relative/cfg", "/home/dj/.config/nuvio/com.vorlan.dj.nuvio.xml"},
        {"", "/home/dj/.config/nuvio/com.vorlan.dj.nuvio.xml"},
        {nullptr, "/home/dj/.config/nuvio/com.vorlan.dj.nuvio.xml"},
    };
    setenv("HOME", "/home/dj", 1);
    for (const Case& c : cases) {
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        // The variables change between rounds, so the path has to be worked out anew on each call;
        // a cached base folder would fail from the third case on.
        EXPECT_EQ(platform::CPreferencesFile::PathForDomain("com.vorlan.dj.nuvio"), c.expected)
            << (c.xdg ? c.xdg : "(unset)");
    }
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    // The base folder is valid here, so the refusal is due to the name alone. A slash in it would
    // lead to another folder than the intended one.
    EXPECT_EQ(platform::CPreferencesFile::PathForDomain("../escape"), "");
    EXPECT_EQ(platform::CPreferencesFile::PathForDomain("a/b"), "");
    // Later tests in the same process see these variables, so each is restored, or unset again if
    // it was unset before.
    if (savedXdg)
        setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    if (savedHome)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
