/*
 * Checks the files written for a history session as a padded text table, CSV and M3U, by comparing
 * exact bytes or by reading them back with Python. The fixture's manager owns the sessions and the
 * column set, and the exporter reads both through its pointer to that manager. A session whose
 * entries are in memory is written inside ExportSession, which returns the path. One that is not
 * yet loaded gets an empty path and waits for the manager's load message. File names come from the
 * session name, with a number added when the name is taken.
 */
#include "library/song_review_exporter.h"

#include "bus/app_message_ids.h"
#include "history_test_support.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Utf8(const CWideString& text)
{
    // The array belongs to the caller, so the text is copied before delete[].
    char* utf8 = text.ToUTF8();
    std::string out(utf8);
    delete[] utf8;
    return out;
}

// Runs python3 on `script` with the file as its argument and returns what it prints.
std::string Python(const std::string& script, const std::string& file)
{
    // Both arguments stand inside single quotes for the shell, so neither may contain an
    // apostrophe. The scripts below therefore use double quotes only.
    std::string command = "/usr/bin/python3 -c '" + script + "' '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    // Reads to the end of the output before pclose. If popen fails the result is an empty string,
    // which makes the caller's comparison fail.
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pipe)
        pclose(pipe);
    return out;
}

// Each test starts with a new folder and one session named "Set" that is in memory and empty, so
// numbering of file names starts afresh.
class ExportTest : public testing::Test {
protected:
    ExportTest() : bus({kReviewSessionLoadUpdate}), exporter(&manager)
    {
        manager.SetClock(HistoryTestClock);
        exporter.SetExportFolder(CWideString((folder / "History Export").c_str()));
        session = manager.CreateSession();
        session->SetText(kReviewSessionName, u"Set", false);
        session->AcquireEntries();  // in memory, as a started session is
        std::vector<CSongReviewEntry*> none;
        session->AdoptEntries(&none);
    }
    CSongReviewEntry* Add(const char16_t* title, const char16_t* artist, const char16_t* path, int deck)
    {
        CSongReviewEntry* entry = MakeEntry(manager.NextId(), title, artist, path, deck);
        session->AppendEntry(entry);
        // The session holds its own reference after AppendEntry, so the returned pointer stays
        // usable without the caller releasing it. Releasing before the append would give up the
        // only reference.
        entry->Release();
        return entry;
    }
    void Columns(std::initializer_list<int> ids)
    {
        manager.RemoveAllColumns();
        for (int id : ids)
            manager.AddColumn(id);
    }
    std::string Path(const std::string& name) { return folder / ("History Export/" + name); }

    // Members are destroyed in reverse order: the exporter goes before the manager it points to,
    // and the folder outlasts them all.
    TempFolder folder;
    HistoryBus bus;
    CSongReviewManager manager;
    CSongReviewExporter exporter;
    CSongReviewSession* session = nullptr;
};

TEST_F(ExportTest, TheTextTableIsPaddedToTheWidestTextOfEachColumn)
{
    // Four columns are set but three are written: kReviewPeriodName gets no cell. The CSV test
    // shows the same.
    Columns({kReviewPeriodName, kReviewSessionName, kReviewDeck, kReviewBpm});
    CSongReviewEntry* a = Add(u"Alpha", nullptr, nullptr, 1);
    a->SetInt(kReviewBpm, 128, false);
    CSongReviewEntry* b = Add(u"B", nullptr, nullptr, 2);
    // The offline flag decides this deck cell, which reads "offline" whatever the deck number, and
    // a bpm of 0 leaves its cell empty.
    b->SetFlag(kReviewOffline, true, false);
    b->SetInt(kReviewBpm, 0, false);
    // Unplayed and hidden: left out, yet it widens the columns.
    CSongReviewEntry* hidden = Add(u"Hidden Long Title", nullptr, nullptr, 3);
    hidden->SetFlag(kReviewPlayed, false, false);

    CWideString path = exporter.ExportSession(session);
    EXPECT_EQ(Utf8(path), Path("Set.txt"));
    // A UTF-8 byte order mark comes first and lines end in CR LF. Each column is followed by five
    // spaces: "Hidden Long Title" has 17 characters, giving 22, then "deck" gives 9 and "bpm"
    // gives 8, so the rules are 39 dashes long.
    const std::string expected = "\xEF\xBB\xBF"
                                 "name                  deck     bpm     \r\n"
                                 "---------------------------------------\r\n"
                                 "Set                                    \r\n"
                                 "---------------------------------------\r\n"
                                 "Alpha                 left     128     \r\n"
                                 "B                     offline          \r\n";
    EXPECT_EQ(ReadFile(Path("Set.txt")), expected);

    // Showing unplayed entries writes them too, each column as wide as its widest text.
    manager.SetHidingUnplayed(false);
    hidden->SetText(kReviewTitle, u"A title longer than the column", false);
    EXPECT_EQ(Utf8(exporter.ExportSession(session)), Path("Set 1.txt"));
    std::string second = ReadFile(Path("Set 1.txt"));
    // The title has 30 characters and five spaces follow. The deck cell "3" needs 8 more spaces to
    // fill its 9, and the empty bpm cell adds 8, which makes 16.
    EXPECT_NE(second.find("A title longer than the column     3" + std::string(16, ' ') + "\r\n"), std::string::npos)
        << second;
    EXPECT_EQ(Utf8(exporter.ExportSession(session)), Path("Set 2.txt"));
}

TEST_F(ExportTest, CsvCellsAreQuotedAndReadBackByPythonsCsvModule)
{
    Columns({kReviewPeriodName, kReviewSessionName, kReviewArtist, kReviewNotes});
    session->SetText(kReviewSessionName, u"Set: \"Late\"", false);
    Add(u"Say \"Hi\"", u"=HYPERLINK(\"x\")", nullptr, 1)->SetText(kReviewNotes, u"line one\nline two", false);
    Add(u"+1", u"@SUM(A1)", nullptr, 2)->SetText(kReviewNotes, u"-2, \u00e9t\u00e9", false);
    exporter.SetFormat(CSongReviewExporter::kCsv);
    CWideString path = exporter.ExportSession(session);
    // The colon and both quotes become dashes in the file name only; the cell checked below keeps
    // the name as it was set.
    ASSERT_EQ(Utf8(path), Path("Set- -Late-.csv"));
    // newline="" leaves line breaks inside cells to the csv module. Decoding as plain utf-8 would
    // show a byte order mark as part of the first cell, so this also checks that the CSV has none.
    std::string parsed = Python("import csv,sys,json\n"
                                "rows=list(csv.reader(open(sys.argv[1],newline=\"\",encoding=\"utf-8\")))\n"
                                "print(json.dumps(rows,ensure_ascii=True))",
                                Utf8(path));
    // Spreadsheets take a cell starting with =, +, - or @ as a formula, so such cells get a
    // leading apostrophe. Quotes and line breaks inside a cell come back unchanged.
    EXPECT_EQ(parsed, "[[\"name\", \"artist\", \"notes\"], [\"Set: \\\"Late\\\"\", \"\", \"\"], "
                      "[\"Say \\\"Hi\\\"\", \"'=HYPERLINK(\\\"x\\\")\", \"line one\\nline two\"], "
                      "[\"'+1\", \"'@SUM(A1)\", \"'-2, \\u00e9t\\u00e9\"]]\n");
}

TEST_F(ExportTest, M3uListsEveryPathOnItsOwnLine)
{
    CSongReviewEntry* a = Add(u"Title A", u"Artist A", u"/music/a.mp3", 1);
    a->SetInt(kReviewStart, 1000, false);
    a->SetInt(kReviewEnd, 1205, false);
    CSongReviewEntry* b = Add(u"Back", nullptr, u"/music/b \u00e9.mp3", 2);
    b->SetInt(kReviewStart, 2000, false);
    b->SetInt(kReviewEnd, 1990, false);  // ends before it starts
    // Without start and end times the #EXTINF line is left out, title included, and only the path
    // is written.
    Add(u"No times", u"X", u"/music/c.mp3", 1);
    Add(u"No path", u"X", nullptr, 1);
    // Written as it is, this path would read as two tracks, so the whole entry is left out. In
    // titles and artists a line break becomes a space instead.
    Add(u"Broken", u"X", u"/music/evil.mp3\n/etc/passwd", 1);
    CSongReviewEntry* t = Add(u"Two\nlines", u"Art\rist", u"/music/d.mp3", 2);
    t->SetInt(kReviewStart, 0, false);
    t->SetInt(kReviewEnd, 60, false);
    exporter.SetFormat(CSongReviewExporter::kM3u);
    CWideString path = exporter.ExportSession(session);
    ASSERT_EQ(Utf8(path), Path("Set.m3u"));
    // Lengths are end minus start: 1205 - 1000 = 205, and 1990 - 2000 = -10 is written with its
    // sign. A start of 0 counts as a set time, giving 60 for the last track.
    EXPECT_EQ(ReadFile(Utf8(path)), "#EXTM3U\n"
                                    "#EXTINF:205,Artist A - Title A\n/music/a.mp3\n"
                                    "#EXTINF:-10,Back\n/music/b \xC3\xA9.mp3\n"
                                    "/music/c.mp3\n"
                                    "#EXTINF:60,Art ist - Two lines\n/music/d.mp3\n");
    // An independent reader sees four tracks, each path a whole line.
    std::string paths = Python("import sys\n"
                               "print([l for l in open(sys.argv[1],encoding=\"utf-8\").read().split(\"\\n\") "
                               "if l and not l.startswith(\"#\")])",
                               Utf8(path));
    // Python prints the é unescaped, so this comparison needs its output to be UTF-8.
    EXPECT_EQ(paths, "['/music/a.mp3', '/music/b é.mp3', '/music/c.mp3', '/music/d.mp3']\n");
}

TEST_F(ExportTest, ExistingNamesAndLinksAreNeverReplacedOrFollowed)
{
    // Only the name is worked out here: symlink() fails on an existing name, so its success below
    // shows that no file was created.
    EXPECT_EQ(Utf8(exporter.MakeExportPath(session)), Path("Set.txt"));
    // A dangling link where the first name would go, and a file under the second.
    std::string outside = folder / "outside.txt";
    // access() follows links, so a dangling link looks like a free name to it, and a plain open
    // for writing would create the file outside the folder.
    ASSERT_EQ(symlink(outside.c_str(), Path("Set.txt").c_str()), 0);
    {
        std::ofstream(Path("Set 1.txt")) << "keep";
    }
    CWideString path = exporter.ExportSession(session);
    EXPECT_EQ(Utf8(path), Path("Set 2.txt"));
    EXPECT_NE(access(outside.c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(Path("Set 1.txt")), "keep");

    CSongReviewSession unnamed;
    std::vector<CSongReviewEntry*> none;
    // With its entries adopted the session is not waiting for a load, which leaves the missing
    // name as the reason for the empty paths.
    unnamed.AdoptEntries(&none);
    EXPECT_EQ(exporter.MakeExportPath(&unnamed).GetLength(), 0);
    EXPECT_EQ(exporter.ExportSession(&unnamed).GetLength(), 0);
}

TEST_F(ExportTest, SessionsNotInMemoryAreExportedWhenTheirEntriesArrive)
{
    CSongReviewSession* later = manager.CreateSession();
    later->SetText(kReviewSessionName, u"Later", false);
    // An empty path here means waiting, not failure. The pending export holds one use of the
    // session, seen in the load count, and gives it back once the file is written.
    EXPECT_EQ(exporter.ExportSession(later).GetLength(), 0);
    EXPECT_EQ(exporter.GetPendingCount(), 1);
    EXPECT_EQ(later->GetLoadCount(), 1);

    std::vector<CSongReviewEntry*> entries{MakeEntry(50, u"x", nullptr, u"/x.mp3", 1)};
    manager.OnSessionEntriesLoaded(later, &entries);  // sends kReviewSessionLoadUpdate
    EXPECT_EQ(exporter.GetPendingCount(), 0);
    EXPECT_EQ(later->GetLoadCount(), 0);
    EXPECT_NE(ReadFile(Path("Later.txt")).find("x"), std::string::npos);

    // Loading complete with exports still waiting drops them.
    CSongReviewSession* never = manager.CreateSession();
    never->SetText(kReviewSessionName, u"Never", false);
    exporter.ExportSession(never);
    EXPECT_EQ(exporter.GetPendingCount(), 1);
    SendAppMessage(kReviewSessionLoadingComplete, 0, nullptr);
    EXPECT_EQ(exporter.GetPendingCount(), 0);
    EXPECT_NE(access(Path("Never.txt").c_str(), F_OK), 0);
}

}  // namespace
