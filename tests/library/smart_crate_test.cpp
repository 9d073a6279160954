/*
 * Drives crates that fill themselves by rules, from single rule verdicts up to files, refills and
 * a background manager. The first tests judge songs directly; the fixture then supplies a
 * temporary home, a dispatcher, a database and a loaded drive. Expected file bytes are built by
 * small helpers and compared with what the journal writes, and hand-made files are fed to its
 * reader. Refill tests put songs in the database, announce changes as messages, and step the
 * manager by hand until no work is left. One test runs the manager's own thread instead, so it has
 * to poll and lock.
 */
#include "library/smart_crate.h"

#include "bus/message_dispatcher.h"
#include "foundation/container_list.h"
#include "foundation/date_text.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/smart_crate_journal.h"
#include "library/smart_crate_manager.h"
#include "library/song_entry.h"
#include "library_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Id of the drive the fixture adds in SetUp, and the default for new songs. Tests pass another id,
// such as 7 or 9, to make a song that a refresh or import of this drive must not touch.
constexpr int kStartup = 1;

std::u16string U16(const std::string& text) { return std::u16string(CWideString(text.c_str()).GetString()); }

// ToUTF8 hands over an array the caller must release with delete[], so the text is copied into the
// string first.
std::string U8(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    std::string out(utf8);
    delete[] utf8;
    return out;
}

// A file that cannot be opened gives an empty vector, because the iterator of a failed stream
// equals the end iterator. A missing file therefore shows up as a failed comparison, not as a
// crash.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates what was there, which matters where several files of different lengths are written to
// one path in turn. It creates no folder: the folder must exist before the call.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds one field: four tag bytes, the payload length as four bytes with the highest first, then
// the payload. The length leaves out the 8 header bytes, so Field("urkt", U32(7)) is 12 bytes long
// with a length of 4. A payload may itself be a run of fields, which is how records nest.
std::vector<uint8_t> Field(const char* tag, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(tag, tag + 4);
    uint32_t n = uint32_t(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Texts are stored as 16-bit units, high byte first, with no terminator: "AB" becomes 00 41 00 42.
// The zero high byte is right for ASCII input alone.
std::vector<uint8_t> Text(const std::string& ascii)
{
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(uint8_t(c));
    }
    return out;
}

// Highest byte first, whatever the byte order of the machine: 120 becomes 00 00 00 78.
std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Joins the parts with no separator or count, so the order of the arguments is the order in the
// file.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<uint8_t> Version() { return Field("vrsn", Text("1.0/Vorlan Dravon Smart Crate")); }
// A flag is a one-byte "brut" field wrapped in the option's own tag. The inner field takes 9
// bytes, so the outer length is 9 and the whole record 17 bytes.
std::vector<uint8_t> Flag(const char* tag, uint8_t v) { return Field(tag, Field("brut", {v})); }

// A song with the fields the rules read.
struct SongSpec {
    // A null artist or a -1 means the field is left unset on the song. That keeps "no value" apart
    // from a stored 0, a difference the rule tests depend on.
    const char* artist = nullptr;
    int bpm = -1;
    int added = -1;
    int status = -1;
};

CLibTestSong* Make(SongPool& pool, const std::u16string& path, const SongSpec& spec, int drive = kStartup)
{
    CLibTestSong* song = pool.Make(path, drive);
    // The converted text lives in a temporary that ends with this statement, so the song is given
    // a duplicate and not a pointer into it.
    if (spec.artist)
        song->SetArtist(WStrDup(CWideString(spec.artist).GetString()));
    // Zero passes this check and is stored, so a bpm of 0 can be tested as a value of its own.
    if (spec.bpm >= 0) {
        int32_t v = spec.bpm;
        song->SetData(kFieldBPMRounded, &v, false);
    }
    if (spec.added >= 0)
        song->SetDateAdded(spec.added);
    if (spec.status >= 0) {
        int32_t v = spec.status;
        song->SetData(kFieldStatus, &v, false);
    }
    return song;
}

// Counts its evaluations; passes when told to.
class CountingRule : public CSmartCrateRule {
public:
    // The counter stays the caller's and must outlive the last evaluation of the rule.
    CountingRule(bool pass, int* calls) : m_pass(pass), m_calls(calls) {}
    bool Matches(CSongInfo*) override
    {
        ++*m_calls;
        return m_pass;
    }
    // Compares by identity, so two counting rules are never equal and AddRule, which drops equal
    // rules, keeps both of them.
    bool Equals(CSmartCrateRule* other) override { return other == this; }

private:
    bool m_pass;
    int* m_calls;
};

TEST(SmartCrateRules, ConditionsOnSongFields)
{
    SongPool pool;
    // The three songs cover a full set of values, a bpm stored as 0, and no values at all.
    // Together with the null song they show which conditions need a value and which pass without
    // one.
    CLibTestSong* daft = Make(pool, u"/m/a.mp3", {.artist = "Daft Punk", .bpm = 124, .added = 1000, .status = 2});
    CLibTestSong* bare = Make(pool, u"/m/b.mp3", {.bpm = 0});
    CLibTestSong* none = Make(pool, u"/m/c.mp3", {});
    const CWideString punk(u"PUNK");
    // Each row holds a rule and its expected verdict for the three songs and for a null song. Date
    // limits are strict: a song added at 1000 is before 1001 but not after 1000. The bool rules
    // test a mask: status 2 has bit 2 set and bit 4 clear, so it passes both rows, while a song
    // without a status passes neither. A bpm of 0 fails "at most 130" although 0 is smaller.
    struct Case {
        const char* name;
        CSmartCrateRule* rule;
        bool daft, bare, none, null;
    } cases[] = {
        {"contains ignores case", new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kContains, punk), true,
         false, false, false},
        {"does not contain: empty field and no song pass",
         new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kDoesNotContain, punk), false, true, true, true},
        {"is", new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kIs, CWideString(u"daft punk")), true, false,
         false, false},
        {"is not needs a text", new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kIsNot, punk), true, false,
         false, false},
        {"before", new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kBefore, CWideString(u"e")), true, false,
         false, false},
        {"after", new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kAfter, CWideString(u"e")), false, false,
         false, false},
        {"at least", new CSmartCrateUInt32Rule(kFieldBPMRounded, ESmartCondition::kAtLeast, 120), true, false, false,
         false},
        {"at most never takes 0", new CSmartCrateUInt32Rule(kFieldBPMRounded, ESmartCondition::kAtMost, 130), true,
         false, false, false},
        {"bit set", new CSmartCrateBoolRule(kFieldStatus, ESmartCondition::kEqualBool, 2), true, false, false, false},
        {"bit clear needs a value", new CSmartCrateBoolRule(kFieldStatus, ESmartCondition::kNotEqualBool, 4), true,
         false, false, false},
        {"added before", new CSmartCrateTimeTRule(kFieldDateAdded, ESmartCondition::kBeforeDate, 1001), true, false,
         false, false},
        {"added after", new CSmartCrateTimeTRule(kFieldDateAdded, ESmartCondition::kAfterDate, 1000), false, false,
         false, false},
    };
    // The table owns its rules, so each is deleted once its four verdicts are checked. The row's
    // name goes into the failure message because the loop hides which row failed.
    for (Case& c : cases) {
        EXPECT_EQ(c.rule->Matches(daft), c.daft) << c.name;
        EXPECT_EQ(c.rule->Matches(bare), c.bare) << c.name;
        EXPECT_EQ(c.rule->Matches(none), c.none) << c.name;
        EXPECT_EQ(c.rule->Matches(nullptr), c.null) << c.name;
        delete c.rule;
    }
}

TEST(SmartCrateRules, MatchAllAnyAndRuleSet)
{
    CSmartCrate crate(CWideString(u"Rules"));
    SongPool pool;
    CLibTestSong* song = Make(pool, u"/m/a.mp3", {});
    EXPECT_FALSE(crate.Matches(song)) << "no rule matches nothing";

    int first = 0, second = 0;
    crate.AddRule(new CountingRule(true, &first));
    crate.AddRule(new CountingRule(false, &second));
    // A new crate starts with match all, so the one failing rule is enough to reject the song.
    EXPECT_FALSE(crate.Matches(song));
    crate.SetMatchAll(false);
    // The evaluation above has already raised the counters; they are reset so the counts below
    // belong to the match-any call alone.
    first = second = 0;
    EXPECT_TRUE(crate.Matches(song));
    EXPECT_EQ(first, 1);
    // The first rule already decides the result, yet the second is still called. A change that
    // stops at the first passing rule would break this count.
    EXPECT_EQ(second, 1) << "match any evaluates every rule";
    crate.RemoveAllRules();

    // Equal rules are kept once; number rules compare condition and value, not the field.
    crate.AddRule(new CSmartCrateUInt32Rule(15, ESmartCondition::kAtLeast, 120));
    crate.AddRule(new CSmartCrateUInt32Rule(65, ESmartCondition::kAtLeast, 120));
    crate.AddRule(new CSmartCrateStringRule(7, ESmartCondition::kIs, CWideString(u"ABBA")));
    crate.AddRule(new CSmartCrateStringRule(7, ESmartCondition::kIs, CWideString(u"abba")));
    crate.AddRule(new CSmartCrateBoolRule(65, ESmartCondition::kAtLeast, 120));
    crate.AddRule(nullptr);
    // Of the six calls, three add a rule. The second number rule equals the first despite its
    // other field, "abba" equals "ABBA", and null is ignored. The bool rule stays because its type
    // differs, even with the same condition and value as a number rule.
    EXPECT_EQ(crate.GetRuleCount(), 3);

    // Removing the last rule stops listening.
    crate.StartLiveUpdates();
    // These stand-alone rules serve as patterns: RemoveRule looks for a stored rule equal to its
    // argument, not for the same object. The number pattern names field 1 where the stored rule
    // has 15, and the text has a third mix of cases, so both rely on the same equality as AddRule.
    // Being locals, they must not be deleted by the crate.
    CSmartCrateUInt32Rule number(1, ESmartCondition::kAtLeast, 120);
    CSmartCrateStringRule text(7, ESmartCondition::kIs, CWideString(u"Abba"));
    CSmartCrateBoolRule mask(65, ESmartCondition::kAtLeast, 120);
    crate.RemoveRule(&number);
    crate.RemoveRule(&text);
    // The bool rule is still there, since the number pattern did not match it, and one rule left
    // is enough to keep the crate listening.
    EXPECT_TRUE(crate.IsListening());
    crate.RemoveRule(&mask);
    EXPECT_EQ(crate.GetRuleCount(), 0);
    EXPECT_FALSE(crate.IsListening());
}

// A database with the start-up drive ("/"), whose library folder is the support folder.
class SmartCrateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The home folder is redirected before the support folder is set up, so the library files
        // land in the temporary folder. The global dispatcher is replaced before the managers are
        // built, so messages sent during a test go to the fixture's own one.
        temp.UseAsHome();
        InitSupportFolder();
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        music = temp / "music";
        manager = std::make_unique<CDatabaseManager>();
        drive = manager->AddDrive(kStartup, nullptr, WStrDup(u"Disk"));
        // The drive loads in the background. This polls about every millisecond, at most 2000
        // times, and stops as soon as the drive is ready. If it never is, the assertion below
        // fails and the test body does not run.
        for (int i = 0; i < 2000 && !drive->IsLoaded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(drive->IsLoaded());
    }
    void TearDown() override
    {
        // The crates hold pointers to the managers and go first. The smart crate manager follows,
        // which ends its thread if it has one, before the database it reads is shut down. The
        // earlier dispatcher is put back last, when nothing here still needs the fixture's.
        crates.clear();
        smart.reset();
        manager->Shutdown(false);
        manager.reset();
        dispatcher.Clear();
        gMessageDispatcher = saved;
    }
    // Finds or creates a song by its path. For a name already in the database the known song is
    // returned and spec and driveId are ignored, so later calls such as Song("s1.mp3") are plain
    // lookups. To change a known song, set its fields directly.
    CSongInfo* Song(const std::string& name, const SongSpec& spec = {}, int driveId = kStartup)
    {
        std::u16string path = U16(music + "/" + name);
        if (CSongInfo* known = manager->FindSongInfo(path.c_str()))
            return known;
        CLibTestSong* song = Make(pool, path, spec, driveId);
        song->SetInLibrary(true);
        manager->AddSongInfo(song, true, false, false);
        return song;
    }
    // Makes a separate crate on each call, even for a name used before. Tests use this to read a
    // file back into a fresh crate, since equal names lead to the same file. The fixture owns the
    // crate until TearDown, and the returned pointer stays valid while the vector grows.
    CSmartCrate* NewSmart(const char* name)
    {
        crates.push_back(std::make_unique<CSmartCrate>(CWideString(name)));
        crates.back()->SetDatabaseManager(manager.get());
        return crates.back().get();
    }
    // Needs MakeManager to have run, because it goes through the smart crate manager without
    // checking for it.
    CSmartCrate* Managed(const char* name)
    {
        CSmartCrate* crate = NewSmart(name);
        smart->AddSmartCrate(crate);
        return crate;
    }
    // Song paths are stored relative to the drive's root. For "/" that means dropping the leading
    // slash: /x/music/a.mp3 is written as x/music/a.mp3.
    std::string Relative(const std::string& name) { return (music + "/" + name).substr(1); }
    // Cuts off the music folder and its slash, so it suits songs made by Song(). The names are
    // sorted because the tests compare what the crate holds, not in which order it was added.
    std::vector<std::string> Names(CSmartCrate* crate)
    {
        std::vector<std::string> names;
        for (int i = 0; i < crate->GetCount(); ++i)
            names.push_back(U8(CWideString(crate->EntryAt(i)->GetSong()->GetPath())).substr(music.size() + 1));
        std::sort(names.begin(), names.end());
        return names;
    }
    // With false no thread runs and the test advances the work itself through DoWork, which makes
    // the counts after each step predictable. With true the manager works on its own thread.
    void MakeManager(bool thread)
    {
        smart = std::make_unique<CSmartCrateManager>(thread);
        smart->SetDatabaseManager(manager.get());
    }

    // Declared first so that it is destroyed last, after the members that work with files inside
    // it.
    TempFolder temp;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    std::string music;
    std::unique_ptr<CDatabaseManager> manager;
    CDriveContainer* drive = nullptr;
    SongPool pool;
    std::vector<std::unique_ptr<CSmartCrate>> crates;
    std::unique_ptr<CSmartCrateManager> smart;
};

TEST_F(SmartCrateTest, RuleRecordIsByteExact)
{
    CSmartCrate* crate = NewSmart("Bytes");
    CSmartCrateJournal* journal = crate->GetOrCreateSmartJournal();
    ASSERT_NE(journal, nullptr);
    CSmartCrateStringRule rule(kFieldArtist, ESmartCondition::kContains, CWideString(u"AB"));
    ASSERT_TRUE(journal->WriteRuleRecord(&rule));
    const auto expected =
        Field("rurt", Cat({Field("trft", Text("cond_con_str")), Field("urkt", U32(7)), Field("trpt", Text("AB"))}));
    // The condition key takes 8 + 24 bytes, the field id 8 + 4 and the text "AB" 8 + 4, which
    // makes 56; the header of the enclosing record adds 8.
    ASSERT_EQ(expected.size(), 64u) << "56 bytes after the record header";
    EXPECT_EQ(std::vector<uint8_t>(journal->GetRecordData(), journal->GetRecordData() + journal->GetRecordLength()),
              expected);
    // The built-in crates' rules have no condition and are never written.
    CSmartCrateBasicRule basic(IsAudioSong);
    EXPECT_FALSE(journal->WriteRuleRecord(&basic));
}

TEST_F(SmartCrateTest, OptionRecordsAndConditionKeys)
{
    CSmartCrateJournal* journal = NewSmart("Options")->GetOrCreateSmartJournal();
    ASSERT_NE(journal, nullptr);
    journal->WriteMatchAllRecord(false);
    // The journal's buffer holds just the latest record: after the second write below, the
    // comparison sees the "rlut" record with nothing of this one before it.
    EXPECT_EQ(std::vector<uint8_t>(journal->GetRecordData(), journal->GetRecordData() + journal->GetRecordLength()),
              Flag("rart", 0));
    journal->WriteLiveUpdateRecord(true);
    EXPECT_EQ(std::vector<uint8_t>(journal->GetRecordData(), journal->GetRecordData() + journal->GetRecordLength()),
              Flag("rlut", 1));

    // Every condition has a key that leads back to it; keys compare code unit by code unit.
    for (int c = int(ESmartCondition::kEqualBool); c <= int(ESmartCondition::kAfterDate); ++c) {
        const char16_t* key = CSmartCrateJournal::GetConditionKey(ESmartCondition(c));
        ASSERT_NE(key, nullptr) << c;
        EXPECT_EQ(CSmartCrateJournal::FindCondition(key), ESmartCondition(c));
    }
    EXPECT_EQ(CSmartCrateJournal::GetConditionKey(ESmartCondition::kNone), nullptr);
    // A number outside the known conditions has to give null and not read past the keys.
    EXPECT_EQ(CSmartCrateJournal::GetConditionKey(ESmartCondition(12)), nullptr);
    EXPECT_EQ(CSmartCrateJournal::FindCondition(u"cond_aft_time"), ESmartCondition::kAfterDate);
    EXPECT_EQ(CSmartCrateJournal::FindCondition(u"COND_AFT_TIME"), ESmartCondition::kNone);
    // One unit short of a real key: a comparison that accepted a common beginning would wrongly
    // match here.
    EXPECT_EQ(CSmartCrateJournal::FindCondition(u"cond_aft_tim"), ESmartCondition::kNone);
    EXPECT_EQ(CSmartCrateJournal::FindCondition(nullptr), ESmartCondition::kNone);
}

TEST_F(SmartCrateTest, FileRoundTrip)
{
    CSmartCrate* crate = NewSmart("House%%Mix");
    // Both options are on in a new crate, so they are switched off here. If the file lost them,
    // the crate read back would show the defaults and the checks below would fail.
    crate->SetMatchAll(false);
    crate->SetLiveUpdate(false);
    crate->AddRule(new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kContains, CWideString(u"Daft")));
    crate->AddRule(new CSmartCrateUInt32Rule(kFieldBPMRounded, ESmartCondition::kAtLeast, 120));
    crate->AddLayoutItem(CWideString(u"bpm"), CWideString(u"40"));
    crate->AddSong(Song("a.mp3"), false);
    ASSERT_TRUE(crate->SaveFile());
    const std::string file = temp / "home/.local/share/nuvio/SmartCrates/House%%Mix.scrate";
    const std::string path = U8(crate->FindSmartJournal()->GetPath());
    EXPECT_EQ(path.substr(path.rfind("/SmartCrates/")), "/SmartCrates/House%%Mix.scrate");
    // Fixes the order of the records as well as their bytes: version, the two options, the rules
    // in the order they were added, the columns, then the songs.
    EXPECT_EQ(ReadBytes(path), Cat({Version(), Flag("rart", 0), Flag("rlut", 0),
                                    Field("rurt", Cat({Field("trft", Text("cond_con_str")), Field("urkt", U32(7)),
                                                       Field("trpt", Text("Daft"))})),
                                    Field("rurt", Cat({Field("trft", Text("cond_greq_uint")), Field("urkt", U32(15)),
                                                       Field("urpt", U32(120))})),
                                    Field("ovct", Cat({Field("tvcn", Text("bpm")), Field("tvcw", Text("40"))})),
                                    Field("otrk", Field("ptrk", Text(Relative("a.mp3"))))}));

    // A second crate of the same name gets the same file path, so what it holds after Load can
    // have come from the file alone.
    CSmartCrate* again = NewSmart("House%%Mix");
    ASSERT_TRUE(again->GetOrCreateSmartJournal()->Load());
    EXPECT_FALSE(again->GetMatchAll());
    EXPECT_FALSE(again->GetLiveUpdate());
    ASSERT_EQ(again->GetRuleCount(), 2);
    std::vector<std::string> keys;
    again->ForEachRule([&](CSmartCrateRule* rule) {
        if (auto* text = dynamic_cast<CSmartCrateStringRule*>(rule)) {
            // Both forms of the text are checked: the file stores what was entered, "Daft", while
            // the lower-case copy used for matching has to be made again on reading.
            keys.push_back("text:" + U8(text->GetEnteredValue()) + "/" + U8(text->GetLowerValue()));
        } else if (auto* number = dynamic_cast<CSmartCrateUInt32Rule*>(rule)) {
            keys.push_back("number:" + std::to_string(number->GetValue()));
        }
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"text:Daft/daft", "number:120"}));
    EXPECT_EQ(Names(again), std::vector<std::string>{"a.mp3"});
}

// Every text field the rule editor offers keeps its rules through the file, "remixer" too: a rule
// the editor made and the crate matched by must not be gone at the next start.
TEST_F(SmartCrateTest, TextRulesOnEveryFieldOfTheEditorOutliveTheFile)
{
    const int fields[] = {kFieldFileName, kFieldTitle,   kFieldArtist, kFieldAlbum,    kFieldGenre, kFieldComment,
                          kFieldGrouping, kFieldRemixer, kFieldLabel,  kFieldComposer, kFieldYear,  kFieldKey};
    CSmartCrate* crate = NewSmart("Fields");
    for (int field : fields)
        crate->AddRule(new CSmartCrateStringRule(field, ESmartCondition::kContains, CWideString(u"Mix")));
    ASSERT_TRUE(crate->SaveFile());

    CSmartCrate* again = NewSmart("Fields");
    ASSERT_TRUE(again->GetOrCreateSmartJournal()->Load());
    std::vector<int> read;
    again->ForEachRule([&](CSmartCrateRule* rule) {
        if (auto* text = dynamic_cast<CSmartCrateStringRule*>(rule); text && U8(text->GetEnteredValue()) == "Mix")
            read.push_back(text->GetFieldId());
    });
    // Comparing whole lists also checks the order: a field whose rule is lost on writing or
    // reading makes the list shorter and shows which one is missing.
    EXPECT_EQ(read, std::vector<int>(std::begin(fields), std::end(fields)));
}

// The rule editor makes a year rule with an empty value ("year after" nothing: every song with a year).
// Its value is written as an empty text, so the rule and what the crate holds are the same after a
// restart.
TEST_F(SmartCrateTest, AnEmptyYearRuleOutlivesTheFile)
{
    CSmartCrate* crate = NewSmart("Years");
    crate->AddRule(new CSmartCrateStringRule(kFieldYear, ESmartCondition::kAfter, CWideString(u"")));
    CSmartCrateJournal* journal = crate->GetOrCreateSmartJournal();
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(crate->SaveFile());
    // The empty value still takes an 8-byte "trpt" field with length 0. The two flags are 1
    // because a new crate matches all rules and updates live.
    EXPECT_EQ(
        ReadBytes(U8(journal->GetPath())),
        Cat({Version(), Flag("rart", 1), Flag("rlut", 1),
             Field("rurt", Cat({Field("trft", Text("cond_aft_str")), Field("urkt", U32(23)), Field("trpt", {})}))}));

    CSmartCrate* again = NewSmart("Years");
    ASSERT_TRUE(again->GetOrCreateSmartJournal()->Load());
    ASSERT_EQ(again->GetRuleCount(), 1);
    SongPool songs;
    CLibTestSong* dated = songs.Make(u"/m/dated.mp3");
    dated->SetYear(WStrDup(u"1999"));
    CLibTestSong* undated = songs.Make(u"/m/undated.mp3");
    // "1999" sorts after the empty text and passes. A song without a year has no text to compare,
    // which is not the same as an empty one, and fails.
    EXPECT_TRUE(again->Matches(dated));
    EXPECT_FALSE(again->Matches(undated));
}

// Records of tags this program does not read (written by another version or program) stay, in their
// order, in a rewritten file, and again when that file is read and rewritten.
TEST_F(SmartCrateTest, RecordsThisProgramDoesNotReadStayInARewrittenFile)
{
    CSmartCrate* crate = NewSmart("Odd");
    CSmartCrateJournal* journal = crate->GetOrCreateSmartJournal();
    // Called for its effect on disk: the folder has to exist before WriteBytes can put a file
    // there, as no crate has been saved yet.
    GetSmartCratesFolder(u"/", true);
    const std::string path = U8(journal->GetPath());
    const auto rule =
        Field("rurt", Cat({Field("trft", Text("cond_con_str")), Field("urkt", U32(7)), Field("trpt", Text("A"))}));
    const auto column = Field("ovct", Cat({Field("tvcn", Text("bpm")), Field("tvcw", Text("40"))}));
    // One unread record holds a well-formed inner field, the other three loose bytes that are no
    // field at all. Both must come back byte for byte, so they cannot be taken apart on reading.
    const auto nested = Field("zzzz", Field("tzzz", Text("?")));
    const auto raw = Field("rxyz", {'a', 'b', 'c'});
    const auto song = Field("otrk", Field("ptrk", Text(Relative("a.mp3"))));
    WriteBytes(path, Cat({Version(), nested, Flag("rart", 1), Flag("rlut", 1), rule, raw, column, song}));
    Song("a.mp3");

    ASSERT_TRUE(journal->Load());
    ASSERT_TRUE(crate->SaveFile());
    // The unread records move from their old places to between the columns and the songs, keeping
    // their order among themselves: nested came before raw and still does.
    const auto rewritten = Cat({Version(), Flag("rart", 1), Flag("rlut", 1), rule, column, nested, raw, song});
    EXPECT_EQ(ReadBytes(path), rewritten);

    CSmartCrate* again = NewSmart("Odd");
    ASSERT_TRUE(again->GetOrCreateSmartJournal()->Load());
    EXPECT_EQ(again->GetRuleCount(), 1);
    // A second read and save must give the same bytes again, so unread records neither pile up nor
    // change places with each rewrite.
    ASSERT_TRUE(again->SaveFile());
    EXPECT_EQ(ReadBytes(path), rewritten);
}

TEST_F(SmartCrateTest, RenameAndDeleteFollowTheFile)
{
    CCrateManager crateManager;
    crateManager.SetDatabaseManager(manager.get());
    CSmartCrate* crate = crateManager.GetOrCreateSmartCrate(CWideString(u"Old"));
    ASSERT_NE(crate, nullptr);
    crateManager.GetOrCreateCrate(CWideString(u"Taken"));
    // Plain and smart crates share one set of names, so a name in use by the other kind gives null
    // instead of a crate.
    EXPECT_EQ(crateManager.GetOrCreateSmartCrate(CWideString(u"Taken")), nullptr) << "a plain crate has the name";
    ASSERT_TRUE(crate->SaveFile());
    const std::string old = U8(crate->FindSmartJournal()->GetPath());
    EXPECT_FALSE(crate->Rename(CWideString(u"Taken")));
    EXPECT_TRUE(crate->Rename(CWideString(u"New/Name")));
    const std::string renamed = U8(crate->FindSmartJournal()->GetPath());
    // A slash cannot be part of a file name, so it is written as ~ and its hexadecimal code, 2F.
    // The crate's name and its file name can therefore differ.
    EXPECT_EQ(renamed.substr(renamed.rfind('/') + 1), "New~2FName.scrate");
    EXPECT_FALSE(std::ifstream(old).good());
    EXPECT_TRUE(std::ifstream(renamed).good());
    crateManager.DeleteCrate(crate);
    EXPECT_FALSE(std::ifstream(renamed).good()) << "moved to the trash";
    // What remains is the plain crate "Taken".
    EXPECT_EQ(crateManager.GetCrateCount(), 1);
}

TEST_F(SmartCrateTest, ReadingRulesChecksEveryValue)
{
    CSmartCrate* crate = NewSmart("Read");
    CSmartCrateJournal* journal = crate->GetOrCreateSmartJournal();
    GetSmartCratesFolder(u"/", true);
    const std::string path = U8(journal->GetPath());
    // One "rurt" with two rules; a text rule on the bpm field; an unparsable date; an unknown key.
    WriteBytes(
        path,
        Cat({Version(), Flag("rart", 1),
             Field("rurt",
                   Cat({Field("trft", Text("cond_is_str")), Field("urkt", U32(9)), Field("trpt", Text("House")),
                        Field("trft", Text("cond_lseq_uint")), Field("urkt", U32(15)), Field("urpt", U32(128))})),
             Field("rurt",
                   Cat({Field("trft", Text("cond_con_str")), Field("urkt", U32(15)), Field("trpt", Text("x"))})),
             Field("rurt", Cat({Field("trft", Text("cond_bef_time")), Field("urkt", U32(25)),
                                Field("trtt", Text("not a date"))})),
             Field("rurt", Cat({Field("trft", Text("cond_aft_time")), Field("urkt", U32(25)),
                                Field("trtt", Text("2024-03-05"))})),
             Field("rurt", Cat({Field("trft", Text("cond_nope")), Field("urkt", U32(7)), Field("trpt", Text("y"))}))}));
    // Load succeeds although some rules are refused. Both rules of the double record are kept, the
    // text rule on the number field 15 and the unknown key are dropped, and the unreadable date
    // still makes a rule, with the value 0.
    ASSERT_TRUE(journal->Load());
    std::vector<std::string> rules;
    crate->ForEachRule([&](CSmartCrateRule* rule) {
        if (auto* text = dynamic_cast<CSmartCrateStringRule*>(rule))
            rules.push_back("text " + std::to_string(text->GetFieldId()) + " " + U8(text->GetEnteredValue()));
        else if (auto* number = dynamic_cast<CSmartCrateUInt32Rule*>(rule))
            rules.push_back("number " + std::to_string(number->GetValue()));
        else if (auto* date = dynamic_cast<CSmartCrateTimeTRule*>(rule))
            rules.push_back("date " + std::to_string(date->GetValue()));
    });
    // Years count from 1900 and months from 0, so this is 5 March 2024. The -1 lets mktime work
    // out daylight saving, which gives local midnight, the meaning of a date without a time.
    std::tm march{};
    march.tm_year = 124;
    march.tm_mon = 2;
    march.tm_mday = 5;
    march.tm_isdst = -1;
    const int midnight = int(mktime(&march));
    EXPECT_EQ(rules,
              (std::vector<std::string>{"text 9 House", "number 128", "date 0", "date " + std::to_string(midnight)}));
    // Dropping a refused rule of these kinds leaves the journal enabled, unlike the refused mask
    // in the damaged-file test, which turns writing off.
    EXPECT_TRUE(journal->IsEnabled());
}

TEST_F(SmartCrateTest, DatesAreWrittenLocaleFreeAndBothFormsRead)
{
    std::tm march{};
    march.tm_year = 124;
    march.tm_mon = 2;
    march.tm_mday = 5;
    march.tm_isdst = -1;
    const int32_t midnight = int32_t(mktime(&march));
    EXPECT_EQ(U8(CSmartCrateJournal::FormatRuleDate(midnight)), "2024-03-05");
    EXPECT_EQ(CSmartCrateJournal::ParseRuleDate(CSmartCrateJournal::FormatRuleDate(midnight).GetString()), midnight);
    // A time that is not midnight needs the long form with date and time, 20 characters like
    // 2024-03-05T10:00:00Z, or the 37 seconds would be lost.
    EXPECT_EQ(U8(CSmartCrateJournal::FormatRuleDate(midnight + 37)).size(), 20u);
    EXPECT_EQ(CSmartCrateJournal::ParseRuleDate(CSmartCrateJournal::FormatRuleDate(midnight + 37).GetString()),
              midnight + 37);
    // The user's short-date form, as files of the past hold it.
    const CWideString shortDate = FormatDate(midnight);
    // The short form depends on the user's settings, so it is checked just where it can be read
    // back to the same day.
    if (shortDate.GetLength() > 0 && ParseDateText(shortDate.GetString()) == midnight) {
        EXPECT_EQ(CSmartCrateJournal::ParseRuleDate(shortDate.GetString()), midnight);
    }
    // Out-of-range months and hours are refused, not carried over into the next year or day. The
    // result 0 stands for "no date".
    for (const char16_t* bad : {u"", u"2024-13-01", u"2024-03-05T25:00:00Z", u"garbage"})
        EXPECT_EQ(CSmartCrateJournal::ParseRuleDate(bad), 0) << U8(CWideString(bad));
}

TEST_F(SmartCrateTest, DamagedFilesGiveNoRulesAndAreKept)
{
    CSmartCrate* crate = NewSmart("Damaged");
    CSmartCrateJournal* journal = crate->GetOrCreateSmartJournal();
    GetSmartCratesFolder(u"/", true);
    const std::string path = U8(journal->GetPath());
    const auto good = Cat({Version(), Field("rurt", Cat({Field("trft", Text("cond_is_str")), Field("urkt", U32(7)),
                                                         Field("trpt", Text("A"))}))});
    // The cut file loses its last 3 bytes, so both the record and the text inside it claim more
    // than is there. The overrunning field claims 0xFFFFFFF0 bytes, a length that wraps round in
    // 32 bits once 16 or more is added to it.
    std::vector<std::vector<uint8_t>> damaged = {
        {},
        Text("garbage"),
        Field("vrsn", Text("2.0/Other")),
        std::vector<uint8_t>(good.begin(), good.end() - 3),                                    // cut inside a field
        Cat({Version(), Field("rurt", Cat({{'t', 'r', 'f', 't', 0xFF, 0xFF, 0xFF, 0xF0}}))}),  // overrunning field
    };
    for (const auto& bytes : damaged) {
        WriteBytes(path, bytes);
        // A fresh crate for each case, so no rule can be left over from the file before.
        CSmartCrate* fresh = NewSmart("Damaged");
        fresh->GetOrCreateSmartJournal()->Load();
        EXPECT_EQ(fresh->GetRuleCount(), 0);
        // With no rules read, the crate must match nothing; taking a damaged file for "no
        // conditions" would fill it with the whole library.
        EXPECT_FALSE(fresh->Matches(Song("a.mp3")));
    }

    // A bool rule with another mask is refused, and the file is never rewritten.
    const auto masked = Cat({Version(), Field("rurt", Cat({Field("trft", Text("cond_eq_bool")), Field("urkt", U32(65)),
                                                           Field("urbt", U32(64))}))});
    WriteBytes(path, masked);
    CSmartCrate* fresh = NewSmart("Damaged");
    fresh->GetOrCreateSmartJournal()->Load();
    EXPECT_EQ(fresh->GetRuleCount(), 0);
    // The disabled journal is what makes SaveFile fail below and leaves the bytes on disk as they
    // were.
    EXPECT_FALSE(fresh->FindSmartJournal()->IsEnabled());
    EXPECT_FALSE(fresh->SaveFile());
    EXPECT_EQ(ReadBytes(path), masked);
    char* support = GetSupportFolderPath().ToUTF8();
    const std::string log = ReadTextFile(std::string(support ? support : "") + "/LibraryFiles.log");
    delete[] support;
    char* kept = CWideString(CCrateJournal::kUnreadText).ToUTF8();
    EXPECT_NE(log.find(std::string(kept) + path), std::string::npos) << log;
    delete[] kept;
}

// A smart crate file that cannot be read (of another major version) is kept beside the file the
// crate is saved to next (every smart crate is saved at quit); nothing reads the kept copy.
TEST_F(SmartCrateTest, AFileThatCannotBeReadIsKeptBesideTheNewOne)
{
    CSmartCrate* crate = NewSmart("Newer");
    CSmartCrateJournal* journal = crate->GetOrCreateSmartJournal();
    const std::string folder = U8(GetSmartCratesFolder(u"/", true));
    const std::string path = U8(journal->GetPath());
    const auto original = Cat(
        {Field("vrsn", Text("2.0/Vorlan Dravon Smart Crate")),
         Field("rurt", Cat({Field("trft", Text("cond_is_str")), Field("urkt", U32(7)), Field("trpt", Text("A"))}))});
    WriteBytes(path, original);

    // Load fails here but the journal can still write, in contrast to a file with a refused mask.
    // The new file then holds the version and the default options, with nothing taken over from
    // the old one.
    EXPECT_FALSE(journal->Load());
    ASSERT_TRUE(crate->SaveFile());
    EXPECT_EQ(ReadBytes(path), Cat({Version(), Flag("rart", 1), Flag("rlut", 1)}));
    std::vector<std::string> kept;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (item.path().string() != path)
            kept.push_back(item.path().string());
    ASSERT_EQ(kept.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // kept file's name begins with the old path followed by " damaged ".
    EXPECT_EQ(kept[0].rfind(path + " damaged ", 0), 0u) << kept[0];
    EXPECT_EQ(ReadBytes(kept[0]), original);
    char* support = GetSupportFolderPath().ToUTF8();
    const std::string log = ReadTextFile(std::string(support ? support : "") + "/LibraryFiles.log");
    delete[] support;
    EXPECT_NE(log.find(U8(CWideString(CCrateJournal::kDamagedKeptText)) + kept[0]), std::string::npos) << log;
}

TEST_F(SmartCrateTest, RefillRunsInStepsOfAThousand)
{
    for (int i = 0; i < 2500; ++i)
        Song("s" + std::to_string(i) + ".mp3", {.bpm = i % 2 ? 128 : 90});
    CSmartCrate* crate = NewSmart("Fast");
    crate->AddRule(new CSmartCrateUInt32Rule(kFieldBPMRounded, ESmartCondition::kAtLeast, 120));
    // The song exists already with a bpm of 90, so this call looks it up. Adding it by hand
    // bypasses the rule.
    crate->AddSong(Song("s0.mp3"), false);  // fails the rule: the refill drops it
    crate->BeginRefresh();
    EXPECT_EQ(crate->GetCount(), 0) << "emptied at once";
    EXPECT_TRUE(crate->IsRefreshing());
    // The 2500 songs are taken on at the start and judged a thousand at a time: 1500 are pending
    // after the first step, 500 after the second, and the third returns true because none are
    // left.
    EXPECT_FALSE(crate->RefreshStep());
    EXPECT_EQ(crate->GetPendingCount(), 1500);
    EXPECT_FALSE(crate->RefreshStep());
    EXPECT_TRUE(crate->RefreshStep());
    EXPECT_FALSE(crate->IsRefreshing());
    // The songs that passed reach the crate here, after the steps are done. The odd-numbered half
    // has 128 bpm, which makes 1250.
    crate->ApplyRefresh();
    EXPECT_EQ(crate->GetCount(), 1250);

    // Synchronous refreshes: a song that no longer passes leaves, a drive refresh only adds.
    int32_t slow = 60;
    Song("s1.mp3")->SetData(kFieldBPMRounded, &slow, false);
    crate->Refresh();
    EXPECT_EQ(crate->GetCount(), 1249);
    // Emptied first, so the result shows that the drive refresh judged drive 7 alone: the songs of
    // the start-up drive that pass the rule do not come back.
    crate->RemoveAll();
    Song("other.mp3", {.bpm = 130}, 7);
    crate->RefreshDrive(7);
    EXPECT_EQ(Names(crate), std::vector<std::string>{"other.mp3"});
}

TEST_F(SmartCrateTest, SelfUpdatingCratesFollowSongChanges)
{
    CSmartCrate* audio = NewSmart("All Audio...");
    audio->AddBasicRule(IsAudioSong);
    // A null function must be ignored: the song still passes below, so it leaves no rule behind
    // that fails.
    audio->AddBasicRule(nullptr);
    audio->SetSelfUpdating();
    CSongInfo* song = Song("a.mp3");
    EXPECT_TRUE(SendAppMessage(kRefreshAllSmartCrates, 0, nullptr));
    EXPECT_EQ(audio->GetCount(), 1);
    song->SetIsVideo(true);
    SendAppMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), nullptr);
    EXPECT_EQ(audio->GetCount(), 0);
    // The message names its crate by address. Given the address of another object, the crate must
    // turn it down and not refresh.
    EXPECT_FALSE(audio->Receive(kRefreshSmartCrate, reinterpret_cast<intptr_t>(&dispatcher), nullptr));
    audio->Reset();
    EXPECT_FALSE(audio->IsListening());
}

TEST_F(SmartCrateTest, ManagerReevaluatesChangedAndImportedSongs)
{
    MakeManager(false);
    CSongInfo* a = Song("a.mp3", {.artist = "Moby"});
    // Nothing is queued while no smart crate is managed.
    SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(a), nullptr);
    // The last argument is the sender. Here it is the drive, which limits the import to that
    // drive's songs.
    SendAppMessage(kImportFinished, 0, drive);
    EXPECT_EQ(smart->GetQueuedCount(), 0);
    EXPECT_FALSE(smart->IsWorkPending());

    CSmartCrate* crate = Managed("Moby");
    crate->AddRule(new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kIs, CWideString(u"moby")));
    SendAppMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(crate), nullptr);
    // Without a thread, work goes on just inside DoWork, so the loop ends with the refill complete
    // and the crate ready to check.
    while (smart->IsWorkPending())
        smart->DoWork();
    EXPECT_EQ(Names(crate), std::vector<std::string>{"a.mp3"});

    // A changed song is evaluated again after the next steps.
    CSongInfo* b = Song("b.mp3", {.artist = "Moby"});
    a->SetArtist(WStrDup(u"Other"));
    SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(a), nullptr);
    SendAppMessage(kChangedSongBpm, reinterpret_cast<intptr_t>(b), nullptr);
    EXPECT_EQ(smart->GetQueuedCount(), 2);
    while (smart->IsWorkPending())
        smart->DoWork();
    EXPECT_EQ(Names(crate), std::vector<std::string>{"b.mp3"});

    // An import from a drive queues that drive's songs; from anyone else every song.
    CSongInfo* elsewhere = Song("c.mp3", {.artist = "Moby"}, 9);
    Song("d.mp3", {.artist = "Moby"});
    ASSERT_EQ(elsewhere->GetDriveId(), 9);
    SendAppMessage(kImportFinished, 0, drive);
    // The three are a, b and d on the start-up drive. The song c on drive 9 would pass the rule
    // but stays out until the import without a sender below, which queues all four.
    EXPECT_EQ(smart->GetQueuedCount(), 3);
    while (smart->IsWorkPending())
        smart->DoWork();
    EXPECT_EQ(Names(crate), (std::vector<std::string>{"b.mp3", "d.mp3"}));
    SendAppMessage(kImportFinished, 0, nullptr);
    EXPECT_EQ(crate->GetCount(), 0) << "emptied for the refill";
    EXPECT_EQ(smart->GetQueuedCount(), 4);
    while (smart->IsWorkPending())
        smart->DoWork();
    EXPECT_EQ(Names(crate), (std::vector<std::string>{"b.mp3", "c.mp3", "d.mp3"}));
}

TEST_F(SmartCrateTest, SongsChangedDuringARefillKeepTheirNewVerdict)
{
    MakeManager(false);
    for (int i = 0; i < 1500; ++i)
        Song("s" + std::to_string(i) + ".mp3", {.artist = i == 2 ? "Moby" : "Air"});
    CSmartCrate* crate = Managed("Moby");
    crate->AddRule(new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kIs, CWideString(u"moby")));
    SendAppMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(crate), nullptr);
    smart->DoWork();  // the first thousand songs are judged, the refill goes on
    // 1500 songs less the first step's thousand.
    ASSERT_EQ(crate->GetPendingCount(), 500);

    // Two songs judged already change before the refill ends: one now passes, one now fails.
    CSongInfo* joins = Song("s1.mp3");
    CSongInfo* leaves = Song("s2.mp3");
    joins->SetArtist(WStrDup(u"Moby"));
    leaves->SetArtist(WStrDup(u"Air"));
    SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(joins), nullptr);
    SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(leaves), nullptr);
    while (smart->IsWorkPending())
        smart->DoWork();
    // The refill's old verdicts would keep s2 and leave out s1. The change messages have to win
    // over them, even though they arrive before the refill's results are put into the crate.
    EXPECT_EQ(Names(crate), std::vector<std::string>{"s1.mp3"});
}

TEST_F(SmartCrateTest, QueueIsConsumedInBatchesAndRemovedSongsAreReleased)
{
    MakeManager(false);
    for (int i = 0; i < 2500; ++i)
        Song("s" + std::to_string(i) + ".mp3", {.bpm = 128});
    CSmartCrate* crate = Managed("All");
    crate->AddRule(new CSmartCrateUInt32Rule(kFieldBPMRounded, ESmartCondition::kAtLeast, 100));
    smart->RefreshAll();
    // Each song is queued once, and DoWork takes up to a thousand: 2500, 1500, 500, then 0.
    EXPECT_EQ(smart->GetQueuedCount(), 2500);
    smart->DoWork();
    EXPECT_EQ(smart->GetQueuedCount(), 1500);
    smart->DoWork();
    smart->DoWork();
    EXPECT_EQ(smart->GetQueuedCount(), 0);
    EXPECT_EQ(crate->GetCount(), 2500);

    // Songs the manager or a refill holds are released when they leave the library, removed or moved
    // to the trash; a song queued by an edit just before never comes back into the crate.
    crate->RemoveAll();
    for (int message : {kRemoveSongs, kRecycleSongs}) {
        SCOPED_TRACE(message);
        CSongInfo* song = Song(message == kRemoveSongs ? "s1.mp3" : "s2.mp3");
        // That refill still holds a reference to each pending song, which would otherwise be
        // counted in the starting value below.
        crate->CancelRefresh();  // the refill before lets its songs go
        const int before = song->GetRefCount();
        SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(song), nullptr);
        crate->BeginRefresh();
        // One reference is held by the manager's queue and one by the pending songs of the refill.
        // Both must be given back when the song leaves, or it would never be freed.
        EXPECT_EQ(song->GetRefCount(), before + 2);
        CContainerList removed;
        removed.AddTail(song);
        SendAppMessage(message, reinterpret_cast<intptr_t>(&removed), nullptr);
        EXPECT_EQ(song->GetRefCount(), before);
        EXPECT_EQ(smart->GetQueuedCount(), 0);
        // The count is 2499 in both rounds because the message makes the crate and the manager let
        // go of the song but does not take it out of the database: the second refill starts from
        // 2500 again.
        EXPECT_EQ(crate->GetPendingCount(), 2499);
    }
}

TEST_F(SmartCrateTest, RefreshingStateIsAnnounced)
{
    struct Listener : CMessageReceiver {
        std::vector<intptr_t> states;
        bool Receive(int, intptr_t value, void*) override
        {
            states.push_back(value);
            return true;
        }
    } listener;
    dispatcher.Register(kUpdateSmartCrateRefresh, &listener);
    MakeManager(false);
    Song("a.mp3");
    CSmartCrate* crate = Managed("Any");
    SendAppMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(crate), nullptr);
    while (smart->IsWorkPending())
        smart->DoWork();
    // The state changes are posted, not sent, so the listener sees nothing until the queue is
    // delivered here: first 1 for the start, then 0 for the end.
    dispatcher.DeliverPosted();
    EXPECT_EQ(listener.states, (std::vector<intptr_t>{1, 0}));
    // The listener is a local, while the dispatcher lives on in the fixture, so it must be
    // unregistered before the test returns.
    dispatcher.Unregister(kUpdateSmartCrateRefresh, &listener);
}

TEST_F(SmartCrateTest, ThreadRefillsAndStopsCleanly)
{
    MakeManager(true);
    for (int i = 0; i < 3000; ++i)
        Song("s" + std::to_string(i) + ".mp3", {.artist = i % 3 ? "Moby" : "Air"});
    // This manager owns the crates made below, so they are not in the fixture's list. It outlives
    // the smart crate manager, which the test resets itself.
    CCrateManager crateManager;
    crateManager.SetDatabaseManager(manager.get());
    crateManager.SetSmartCrateManager(smart.get());
    CSmartCrate* crate = crateManager.GetOrCreateSmartCrate(CWideString(u"Air%%Only"));
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crateManager.GetOrCreateSmartCrate(CWideString(u"Air%%Only")), crate);
    EXPECT_EQ(crateManager.GetCrateCount(), 1) << "never split at %%";
    EXPECT_TRUE(smart->IsManaged(crate));
    crate->AddRule(new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kIs, CWideString(u"air")));
    SendAppMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(crate), nullptr);
    // Songs change while the thread works.
    for (int i = 0; i < 30; ++i)
        SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(Song("s" + std::to_string(i) + ".mp3")), nullptr);
    int count = 0;
    // Waits in steps of 10 ms, about ten seconds at most, and leaves as soon as the count is
    // right. The crate is read under its lock because the thread writes to it; when the lock is
    // not obtained, the last count stands. Every third of the 3000 songs is by "Air", hence 1000.
    for (int i = 0; i < 1000 && count != 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (crate->Lock()) {
            count = crate->GetCount();
            crate->Unlock();
        }
    }
    EXPECT_EQ(count, 1000);
    // A crate deleted while the thread runs leaves the manager first.
    crateManager.DeleteCrate(crate);
    EXPECT_EQ(smart->GetSmartCrateCount(), 0);

    // The manager goes while a refill is under way: its thread stops first, and the crate it left
    // behind is deleted later without reaching back.
    CSmartCrate* busy = crateManager.GetOrCreateSmartCrate(CWideString(u"Busy"));
    busy->AddRule(new CSmartCrateStringRule(kFieldArtist, ESmartCondition::kIs, CWideString(u"moby")));
    SendAppMessage(kRefreshAllSmartCrates, 0, nullptr);
    // The pause gives the thread time to get into the refill. Where exactly it is then does not
    // matter to the checks that follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    smart.reset();
    // The crate's link to the manager is cleared as the manager goes, so deleting the crate
    // afterwards does not follow a dangling pointer.
    EXPECT_EQ(busy->GetSmartCrateManager(), nullptr);
    crateManager.DeleteCrate(busy);
}

}  // namespace
