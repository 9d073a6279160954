#include "library/m3u_importer.h"

#include "bus/message_dispatcher.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/song_list.h"
#include "metadata/song_info.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string U8(const char16_t* text)
{
    char* utf8 = WStrToUTF8(text);
    std::string out(utf8);
    delete[] utf8;
    return out;
}

char16_t* Path(const std::string& path) { return WStrDup(CWideString(path.c_str()).GetString()); }

TEST(M3UFileNames, PlaylistsAreKnownByTheirEnding)
{
    struct Case {
        const char16_t* path;
        bool playlist;
    } cases[] = {{u"/a/set.M3U8", true}, {u"x.m3u", true},  {u".m3u", false}, {u"a.m3u8", true},
                 {u".m3u8", false},      {u"a.mp3", false}, {nullptr, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsM3UFile(c.path), c.playlist) << (c.path ? U8(c.path) : "null");
}

class M3UImporterTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        savedManager = gDatabaseManager;
        gDatabaseManager = &manager;
        music = temp / "Music";
        mkdir(music.c_str(), 0700);
        mkdir((music + "/sub").c_str(), 0700);
        mkdir((music + "/folder.mp3").c_str(), 0700);
        for (const char* name : {"/Caf\xC3\xA9.mp3", "/first.mp3", "/sub/x.mp3", "/C:/Music/a.mp3", "/abs.mp3"})
            WriteTextFile(music + name, "audio");
        mkfifo((music + "/pipe.mp3").c_str(), 0600);
    }
    void TearDown() override
    {
        gDatabaseManager = savedManager;
        gMessageDispatcher = saved;
    }
    std::vector<std::string> Imported(const std::string& name, const std::string& text)
    {
        WriteTextFile(music + "/" + name, text);
        CArraySongList crate;
        EXPECT_TRUE(CM3UImporter().Import(Path(music + "/" + name), &crate));
        std::vector<std::string> names;
        crate.Lock();
        for (CSongInfo* song = crate.First(); song; song = crate.Next()) {
            names.push_back(U8(song->GetPath()).substr(music.size() + 1));
            EXPECT_TRUE(song->IsInLibrary());
        }
        crate.Unlock();
        return names;
    }

    TempFolder temp;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    CDatabaseManager manager;
    CDatabaseManager* savedManager = nullptr;
    std::string music;
};

TEST_F(M3UImporterTest, LinesInEveryEncodingAndFormFindTheirFiles)
{
    mkdir((music + "/C:").c_str(), 0700);
    mkdir((music + "/C:/Music").c_str(), 0700);
    WriteTextFile(music + "/C:/Music/a.mp3", "audio");
    const std::string abs = music + "/abs.mp3";
    // BOM, CRLF, extended information, a Latin-1 byte, UTF-8 bytes, backslashes and a drive letter,
    // an absolute path, a folder, a FIFO, a missing file and a bare line feed.
    const std::string text = "\xEF\xBB\xBF"
                             "first.mp3\r\n#EXTM3U\r\n#EXTINF:215,Artist - Title\r\nCaf\xE9.mp3\r\n"
                             "Caf\xC3\xA9.mp3\r\nsub\\x.mp3\r\nC:\\Music\\a.mp3\r\n" +
                             abs + "\r\nfolder.mp3\r\npipe.mp3\r\nmissing.mp3\r\n\n";
    for (const char* name : {"list.m3u", "list.m3u8"}) {
        std::vector<std::string> found = Imported(name, text);
        EXPECT_EQ(found,
                  (std::vector<std::string>{"first.mp3", "Caf\xC3\xA9.mp3", "sub/x.mp3", "C:/Music/a.mp3", "abs.mp3"}))
            << name;
    }
    // Each of the two spellings of the name finds the file in either kind of playlist.
    for (const char* name : {"one.m3u", "one.m3u8"})
        for (const char* line : {"Caf\xE9.mp3\n", "Caf\xC3\xA9.mp3\n"})
            EXPECT_EQ(Imported(name, line), std::vector<std::string>{"Caf\xC3\xA9.mp3"}) << name << " " << line;
    EXPECT_EQ(manager.GetSongDatabase()->GetCount(), 5);
}

TEST_F(M3UImporterTest, AMissingPlaylistReportsFalseAndLongLinesComeInPieces)
{
    CArraySongList crate;
    EXPECT_FALSE(CM3UImporter().Import(Path(music + "/none.m3u"), &crate));
    std::string longLine(5000, 'a');
    EXPECT_TRUE(Imported("long.m3u", longLine + "\nfirst.mp3\n") == std::vector<std::string>{"first.mp3"});
    // A line that is only a line feed keeps its unit and names nothing.
    char16_t lineFeed[] = {u'\n', 0};
    EXPECT_FALSE(CM3UImporter().ImportLine(lineFeed, CWideString((music + "/").c_str()).GetString(), nullptr));
    EXPECT_EQ(lineFeed[0], u'\n');
}

// A colon is an ordinary character in a name: the songs of "Gig: Friday.m3u" are looked up beside it.
TEST_F(M3UImporterTest, ANameWithAColonKeepsItsFolder)
{
    EXPECT_EQ(Imported("Gig: Friday.m3u", "first.mp3\nsub/x.mp3\n"),
              (std::vector<std::string>{"first.mp3", "sub/x.mp3"}));
}

// A playlist is read only from a regular file: one named like a playlist that is a named pipe (the
// browser lists it as a file) would hold the program until something writes to it.
TEST_F(M3UImporterTest, APlaylistThatIsNoRegularFileIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo((music + "/pipe.m3u").c_str(), 0600), 0);
    mkdir((music + "/folder.m3u8").c_str(), 0700);
    for (const char* name : {"/pipe.m3u", "/folder.m3u8"}) {
        CArraySongList crate;
        EXPECT_FALSE(CM3UImporter().Import(Path(music + name), &crate)) << name;
        EXPECT_EQ(crate.GetCount(), 0) << name;
    }
}

}  // namespace
