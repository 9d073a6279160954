// The iTunes library import: file URLs, the kinds that pick a format, a hand-written library with its
// playlist kinds and nesting, the merge into the song database, damaged documents, and a generated
// library of 100,000 tracks (python3 plistlib).
#include "library/itunes_importer.h"

#include "bus/message_dispatcher.h"
#include "formats/aiff_info.h"
#include "formats/mp3_info.h"
#include "formats/qt_info.h"
#include "formats/wave_info.h"
#include "foundation/wstr.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/song_list.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "tests/support/command.h"
#include "tests/support/null_hooks.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

// Narrows each UTF-16 unit to one char, so the result matches a literal only for ASCII text:
// U+00E9 would come out as the single byte E9, not as the UTF-8 pair C3 A9. A null pointer gives
// an empty string.
std::string Text(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += char(*text);
    return out;
}

TEST(iTunesImportTest, FileUrlsAreDecodedStrictly)
{
    const struct {
        const char* url;
        const char* path;  // null: refused
    } cases[] = {
        {"file://localhost/Users/dj/Music/a%20b.mp3", "/Users/dj/Music/a b.mp3"},
        {"file:///music/caf%C3%A9.mp3", "/music/caf\xC3\xA9.mp3"},
        {"FILE://LOCALHOST/x.mp3", "/x.mp3"},
        {"http://localhost/x.mp3", nullptr},
        {"file://server/share/x.mp3", nullptr},
        {"file:///a%00b.mp3", nullptr},
        {"file:///a%zzb.mp3", nullptr},
        {"file:///a%2", nullptr},
        {"file:///a%C3.mp3", nullptr},        // cut UTF-8
        {"file:///a%ED%A0%80.mp3", nullptr},  // a surrogate
        {"file:///a%C0%AF.mp3", nullptr},     // an overlong "/"
        {"file://localhost", nullptr},
        {"file:///a.mp3?x=1", nullptr},
    };
    for (const auto& c : cases) {
        std::string path;
        // A fresh path for each row keeps a refused URL from being compared with the text of the
        // row before.
        bool ok = CiTunesImporter::FileURLToPath(c.url, &path);
        EXPECT_EQ(ok, c.path != nullptr) << c.url;
        // The path is compared only when the row has one, since a null expectation cannot be
        // compared as text.
        if (ok && c.path) {
            EXPECT_EQ(path, c.path) << c.url;
        }
    }
    // The argument is in milliseconds: 205500 is 3 minutes and 25.5 seconds, and the seconds are
    // shown with two decimals.
    EXPECT_EQ(CiTunesImporter::LengthText(205500), u"03:25.50");
    EXPECT_EQ(CiTunesImporter::LengthText(61000), u"01:01.00");
    // The seconds never read 60: a length just short of a minute rounds up into the next one.
    EXPECT_EQ(CiTunesImporter::LengthText(59999), u"01:00.00");
    // 179.996 s rounds to 180.00 s, so the carry has to reach the minutes: 03:00.00 and not
    // 02:60.00.
    EXPECT_EQ(CiTunesImporter::LengthText(179996), u"03:00.00");
    // The counterpart just below the carry: 59.994 s rounds down to 59.99 and stays in minute 0.
    EXPECT_EQ(CiTunesImporter::LengthText(59994), u"00:59.99");
}

TEST(iTunesImportTest, TheKindPicksTheFormatBeforeTheFileName)
{
    // The using-declaration makes MakeSong callable from the test. The importer gets no database
    // manager, as the test needs songs but no library to put them in.
    struct Probe : CiTunesImporter {
        Probe() : CiTunesImporter(nullptr) {}
        using CiTunesImporter::MakeSong;
    } probe;
    // Most names contradict their kind on purpose: "MPEG audio file" with an .m4a name must still
    // give an MP3 song, so a choice by extension would fail. The last row has a kind that says
    // nothing, which leaves the .wav name to decide.
    const struct {
        const char* kind;
        const char16_t* path;
        const char* type;
        bool video;
    } cases[] = {
        {"MPEG audio file", u"/m/a.m4a", "mp3", false},
        {"AAC audio file", u"/m/a.mp3", "qt", false},
        {"Apple Lossless audio file (M4A)", u"/m/a.mp3", "qt", false},
        {"MPEG-4 video file", u"/m/a.m4v", "qt", true},
        {"AIFF audio file", u"/m/a.mp3", "aiff", false},
        {"WAV audio file", u"/m/a.mp3", "wave", false},
        {"Something else", u"/m/a.wav", "wave", false},
    };
    for (const auto& c : cases) {
        // Reset for each row, or the true set by the MPEG-4 video row could leak into the AIFF row
        // after it.
        bool video = false;
        CSongInfo* song = probe.MakeSong(c.path, c.kind, &video);
        ASSERT_NE(song, nullptr) << c.kind;
        // The test holds its own reference while it looks at the song and gives it back with
        // Release at the end of the row.
        song->AddRef();
        // Turns the dynamic type into a word, so that a failure prints "mp3" against "qt" instead
        // of two pointers. A class outside the four gives "other", which matches no row.
        std::string type = dynamic_cast<CMp3Info*>(song)    ? "mp3"
                           : dynamic_cast<CQtInfo*>(song)   ? "qt"
                           : dynamic_cast<CAiffInfo*>(song) ? "aiff"
                           : dynamic_cast<CWaveInfo*>(song) ? "wave"
                                                            : "other";
        EXPECT_EQ(type, c.type) << c.kind;
        EXPECT_EQ(video, c.video) << c.kind;
        song->Release();
    }
}

// A track the kind does not place is read by its name; an M4A name while "Import AAC Files" is off
// becomes an unsupported song.
TEST(iTunesImportTest, AnM4ANameIsUnsupportedWhileAACImportIsOff)
{
    struct Probe : CiTunesImporter {
        Probe() : CiTunesImporter(nullptr) {}
        using CiTunesImporter::MakeSong;
    } probe;
    CDatabaseManager manager;
    CDatabaseManager* savedManager = gDatabaseManager;
    // The importer was built with a null manager, so the setting is offered to it through the
    // global one. The old pointer is put back at the end because this manager dies with the test.
    gDatabaseManager = &manager;
    for (bool allowed : {false, true}) {
        manager.SetM4AAllowed(allowed);
        bool video = false;
        CSongInfo* song = probe.MakeSong(u"/m/a.m4a", "Something else", &video);
        // The song is a CQtInfo with the setting on or off; what changes is whether it counts as
        // unsupported.
        ASSERT_NE(dynamic_cast<CQtInfo*>(song), nullptr) << allowed;
        song->AddRef();
        EXPECT_EQ(song->IsUnsupported(), !allowed) << allowed;
        song->Release();
    }
    gDatabaseManager = savedManager;
}

// Fixture with a real database manager, its own dispatcher and a temp folder, plus helpers that
// put a library document together from text. A test builds tracks and playlists with Track and
// Items, wraps them with Document and hands the result to an importer working on the manager.
class iTunesLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = gMessageDispatcher;
        // The dispatcher goes in before the drive is added, so that it is there when the drive's
        // thread starts to work.
        gMessageDispatcher = &dispatcher;
        // The drive is rooted at "/", which is a prefix of any absolute path, so the files of the
        // temp folder lie under it.
        manager.AddDrive(7, Copy(u"/"), Copy(u"root"));
    }
    void TearDown() override
    {
        // The drives stop while the fixture's dispatcher is still installed. In tests that use
        // ShutDownFirst this is the second call, so Shutdown has to bear being called twice.
        manager.Shutdown(false);
        gMessageDispatcher = saved;
    }
    // Declared after a test's own crate manager and hooks, so it goes before them: the drives stop
    // (their thread reads the crate manager) while what they reach is still there, as at quit.
    struct ShutDownFirst {
        CDatabaseManager& manager;
        ~ShutDownFirst() { manager.Shutdown(false); }
    };
    static char16_t* Copy(const char16_t* text)
    {
        size_t n = std::char_traits<char16_t>::length(text);
        // Room for n characters and the terminator. The array comes from new[] and the fixture
        // keeps no pointer to it: it is handed on to AddDrive.
        auto* copy = new char16_t[n + 1];
        std::copy(text, text + n + 1, copy);
        return copy;
    }
    // An empty file that the import sees as a song (it reads no audio).
    std::string Song(const std::string& name)
    {
        std::string path = folder / name;
        WriteTextFile(path, "");
        return path;
    }
    // The values are pasted in as they are, so a caller must escape markup itself, as in "One
    // &#38; Only". The id is written twice, as the key of the entry and as its Track ID. `extra`
    // takes finished key and value pairs and lands inside the track's dictionary.
    static std::string Track(int id, const std::string& persistent, const std::string& location,
                             const std::string& kind, const std::string& name, const std::string& extra = "")
    {
        return "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
               "</integer><key>Persistent ID</key><string>" + persistent + "</string><key>Kind</key><string>" + kind +
               "</string><key>Name</key><string>" + name + "</string><key>Location</key><string>" + location +
               "</string>" + extra + "</dict>";
    }
    // The text begins with its own key, so it fits only inside a playlist's dictionary. The ids
    // are not checked against any track, which lets a test name one that does not exist.
    static std::string Items(std::initializer_list<int> ids)
    {
        std::string items = "<key>Playlist Items</key><array>";
        for (int id : ids)
            items += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
        return items + "</array>";
    }
    static std::string Document(const std::string& tracks, const std::string& playlists)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\"><dict><key>Major Version</key><integer>1</integer>"
               "<key>Tracks</key><dict>" +
               tracks + "</dict><key>Playlists</key><array>" + playlists + "</array></dict></plist>\n";
    }

    // Members are destroyed from the last to the first: the manager goes before the dispatcher and
    // the folder, so both outlive it.
    TempFolder folder;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    CDatabaseManager manager;
};

TEST_F(iTunesLibraryTest, AHandWrittenLibraryGivesTracksPlaylistsAndNesting)
{
    std::string one = Song("one song.mp3"), two = Song("two.wav"), three = Song("caf\xC3\xA9.aif");
    // This file does exist, so when its track is left out below, a missing file cannot be the
    // reason.
    std::string locked = Song("locked.m4p");
    // Cuts `name` off the end of the path by its length in bytes and puts the escaped form there,
    // so `name` must be exactly how the path ends. "café.aif" counts 9 bytes, as the é takes two.
    auto url = [](const std::string& path, const std::string& name, const std::string& escaped) {
        return "file://localhost" + path.substr(0, path.size() - name.size()) + escaped;
    };
    // Five tracks of which three should survive: 14 is protected and the file of 15 was never
    // made. Locations come both with "localhost" and with an empty host, and the size of
    // 5000000000 does not fit in 32 bits.
    std::string tracks =
        Track(11, "A1", url(one, "one song.mp3", "one%20song.mp3"), "MPEG audio file", "One &#38; Only",
              "<key>Total Time</key><integer>205500</integer><key>BPM</key><integer>128</integer>"
              "<key>Bit Rate</key><integer>320</integer><key>Track Number</key><integer>3</integer>"
              "<key>Date Added</key><date>2020-01-02T03:04:05Z</date>"
              "<key>Size</key><integer>5000000000</integer>") +
        Track(12, "A2", "file://" + two, "WAV audio file", "Two") +
        Track(13, "A3", url(three, "caf\xC3\xA9.aif", "caf%C3%A9.aif"), "AIFF audio file", "Three") +
        Track(14, "A4", "file://" + locked, "Protected AAC audio file", "Locked") +
        Track(15, "A5", "file://" + (folder / "gone.mp3"), "MPEG audio file", "Gone");
    // The entries differ in what marks their kind: the Master, Folder and Smart Info keys, or just
    // the name for "party shuffle". Saturday stands last, far from its folder, Orphan names a
    // parent that no entry has, and Friday asks for the unknown track 99.
    std::string playlists =
        "<dict><key>Name</key><string>Library</string><key>Master</key><true/>" + Items({11, 12, 13}) + "</dict>" +
        "<dict><key>Name</key><string>Sets</string><key>Playlist Persistent ID</key><string>F1</string>"
        "<key>Folder</key><true/></dict>" +
        "<dict><key>Name</key><string>Friday</string><key>Playlist Persistent ID</key><string>P1</string>"
        "<key>Parent Persistent ID</key><string>F1</string>" +
        Items({12, 11, 99}) + "</dict>" +
        "<dict><key>Name</key><string>party shuffle</string><key>Playlist Persistent ID</key><string>P2</string>"
        "</dict>" +
        "<dict><key>Name</key><string>Smart</string><key>Smart Info</key><data>AAAA</data></dict>" +
        "<dict><key>Name</key><string>Hidden</string><key>Visible</key><false/></dict>" +
        "<dict><key>Name</key><string>Orphan</string><key>Parent Persistent ID</key><string>NONE</string></dict>" +
        "<dict><key>Name</key><string>Saturday</string><key>Parent Persistent ID</key><string>F1</string>" +
        Items({13}) + "</dict>";
    std::string document = Document(tracks, playlists);
    CiTunesImporter importer(&manager);
    std::string error;
    ASSERT_TRUE(importer.ImportDocument(document.data(), document.size(), &error)) << error;

    // Tracks keep the order of the document, which the indexes 0 and 1 used below rely on.
    ASSERT_EQ(importer.GetTracks().size(), 3u);
    CSongInfo* first = importer.GetTracks()[0].song;
    EXPECT_EQ(Text(first->GetPath()), one);
    EXPECT_EQ(Text(first->GetText(kFieldTitle)), "One & Only");
    EXPECT_EQ(Text(first->GetText(kFieldLengthText)), "03:25.50");
    EXPECT_EQ(Text(first->GetText(kFieldBitrateText)), "320.0kbps");
    // 2020-01-02T03:04:05Z in seconds since 1970: 1577923200 for the start of that day plus 11045
    // for 3 h 4 min 5 s.
    EXPECT_EQ(first->GetDateAdded(), 1577934245);
    EXPECT_TRUE(first->IsFromiTunes());
    EXPECT_EQ(Text(first->GetiTunesId()), "A1");

    // After the merge the playlists and containers can be read without a separate call of
    // BuildPlaylists.
    importer.MergeIntoLibrary();
    EXPECT_TRUE(importer.IsMerged());
    // Compares pointers: the library must hold the very song object that the importer's track
    // points to, not a second one for the same file.
    EXPECT_EQ(manager.FindSongInfo(CWideString(two.c_str()).GetString()), importer.GetTracks()[1].song);

    std::vector<std::pair<std::string, int>> shown;
    for (const auto& playlist : importer.GetPlaylists())
        shown.emplace_back(Text(playlist.name.c_str()), playlist.kind);
    // Children follow their parent, so Saturday moves up behind Friday although the document has
    // it last. Hidden is missing because its Visible key is false.
    const std::vector<std::pair<std::string, int>> expected = {
        {"Library", CLibraryContainer::kiTunesLibrary},
        {"Sets", CLibraryContainer::kiTunesFolder},
        {"Friday", CLibraryContainer::kiTunesPlaylist},
        {"Saturday", CLibraryContainer::kiTunesPlaylist},
        {"party shuffle", CLibraryContainer::kiTunesPartyShuffle},
        {"Smart", CLibraryContainer::kiTunesSmartPlaylist},
        {"Orphan", CLibraryContainer::kiTunesPlaylist},
    };
    EXPECT_EQ(shown, expected);
    // Containers run parallel to the playlists: index 2 is Friday in both.
    ASSERT_EQ(importer.GetContainers().size(), expected.size());
    EXPECT_EQ(importer.GetContainers()[2]->GetKind(), CLibraryContainer::kiTunesPlaylist);

    CArraySongList* friday = importer.FindList(u"Friday");
    ASSERT_NE(friday, nullptr);
    EXPECT_EQ(friday->GetParent(), importer.FindList(u"Sets"));
    // Sets names no parent and so hangs under the Library list, while Orphan, whose named parent
    // is unknown, gets none at all.
    EXPECT_EQ(importer.FindList(u"Sets")->GetParent(), importer.FindList(u"Library"));
    EXPECT_EQ(importer.FindList(u"Orphan")->GetParent(), nullptr);
    EXPECT_EQ(friday->GetCount(), 2);  // the unknown track id is passed over
}

TEST_F(iTunesLibraryTest, ASongThatLeftiTunesKeepsItsCratePlaceAsAnOrdinarySong)
{
    std::string kept = Song("kept.mp3"), dropped = Song("dropped.mp3"), now = Song("now.mp3");
    // Both songs are in the library and marked as coming from iTunes before the import, and the
    // document will mention neither. They differ only in what the crate hook says about them.
    CSongInfo* inCrate = manager.GetOrCreateSongInfo(CWideString(kept.c_str()).GetString(), false, false);
    CSongInfo* notInCrate = manager.GetOrCreateSongInfo(CWideString(dropped.c_str()).GetString(), false, false);
    ASSERT_TRUE(inCrate && notInCrate);
    inCrate->SetFromiTunes(true);
    notInCrate->SetFromiTunes(true);
    struct Crates : CNullLibraryHooks {
        CSongInfo* held = nullptr;
        // Stands in for a real crate manager: exactly one song counts as being in a crate.
        bool IsSongInAnyCrate(CSongInfo* song) override { return song == held; }
    } crates;
    crates.held = inCrate;
    ScopedLibraryHooks installed(&crates);
    ShutDownFirst shutDown{manager};

    std::string document = Document(Track(1, "N1", "file://" + now, "MPEG audio file", "Now"),
                                    "<dict><key>Name</key><string>Library</string><key>Master</key><true/></dict>");
    CiTunesImporter importer(&manager);
    ASSERT_TRUE(importer.ImportDocument(document.data(), document.size()));
    importer.MergeIntoLibrary();
    // The song in a crate stays the same object and loses just its iTunes mark.
    EXPECT_EQ(manager.FindSongInfo(CWideString(kept.c_str()).GetString()), inCrate);
    EXPECT_FALSE(inCrate->IsFromiTunes());
    // Looked up by path and not through `notInCrate`, since the merge may have released that song.
    EXPECT_EQ(manager.FindSongInfo(CWideString(dropped.c_str()).GetString()), nullptr);
    EXPECT_NE(manager.FindSongInfo(CWideString(now.c_str()).GetString()), nullptr);
}

// A song moved in iTunes takes the old one's place in every list, also when the library already
// knew the file at its new place (the lists then hold the library's song of that file).
TEST_F(iTunesLibraryTest, ASongMovedIniTunesTakesItsPlaceInTheTrackStackAndTheCrates)
{
    CCrateManager crates;
    crates.SetDatabaseManager(&manager);
    // The initializer of `saved` runs before the constructor body, so it still sees the previous
    // crate manager. The destructor puts that one back even when an ASSERT leaves the test early.
    struct Installed {
        CCrateManager* saved = gCrateManager;
        explicit Installed(CCrateManager* crates) { gCrateManager = crates; }
        ~Installed() { gCrateManager = saved; }
    } installedCrates(&crates);
    struct Hooks : CNullLibraryHooks {
        CCrateManager* crates = nullptr;
        // Asks the real crates, so the merge gets an answer that fits what the test has put into
        // them.
        bool IsSongInAnyCrate(CSongInfo* song) override { return crates->IsSongInAnyCrate(song); }
    } hooks;
    hooks.crates = &crates;
    ScopedLibraryHooks installed(&hooks);
    ShutDownFirst shutDown{manager};
    CCrate* stack = crates.GetTrackStack();
    CCrate* crate = crates.GetOrCreateCrate(CWideString(u"Set"));
    // The first round moves the song to a file the library has not seen, the second to one it
    // already has a song for. The tag keeps the file names of the rounds apart.
    for (bool afterKnown : {false, true}) {
        const std::string tag = afterKnown ? "known" : "new";
        std::string before = Song("before-" + tag + ".mp3"), after = Song("after-" + tag + ".mp3");
        CSongInfo* old = manager.GetOrCreateSongInfo(CWideString(before.c_str()).GetString(), false, false);
        ASSERT_NE(old, nullptr);
        old->AddRef();  // compared with after it leaves the library
        old->SetFromiTunes(true);
        // The id equals the Persistent ID in the document below. The path differs, so this is what
        // ties the old song to the moved one.
        old->SetiTunesId(WStrDup(u"M1"));
        CSongInfo* known =
            afterKnown ? manager.GetOrCreateSongInfo(CWideString(after.c_str()).GetString(), false, false) : nullptr;
        for (CCrate* list : {stack, crate}) {
            ASSERT_TRUE(list->Lock());
            list->AddSong(old, false);
            list->Unlock();
        }

        std::string document = Document(Track(1, "M1", "file://" + after, "MPEG audio file", "Moved"),
                                        "<dict><key>Name</key><string>Library</string><key>Master</key><true/></dict>");
        CiTunesImporter importer(&manager);
        ASSERT_TRUE(importer.ImportDocument(document.data(), document.size()));
        importer.MergeIntoLibrary();
        CSongInfo* moved = manager.FindSongInfo(CWideString(after.c_str()).GetString());
        ASSERT_NE(moved, nullptr) << tag;
        if (known) {
            // The song the library already had must win over the one the importer made for the
            // same file.
            EXPECT_EQ(moved, known) << tag;
        }
        EXPECT_EQ(manager.FindSongInfo(CWideString(before.c_str()).GetString()), nullptr) << tag;
        for (CCrate* list : {stack, crate}) {
            ASSERT_TRUE(list->Lock());
            EXPECT_TRUE(list->ContainsSong(moved)) << tag << (list == stack ? " Track Stack" : " Set");
            EXPECT_FALSE(list->ContainsSong(old)) << tag << (list == stack ? " Track Stack" : " Set");
            // The old song was the list's single entry, so its successor has to come first.
            EXPECT_EQ(list->First(), moved) << tag << ": the library's own song of the file";
            list->Unlock();
        }
        old->Release();
        importer.Clear();
        // Empties both lists for the next round, where First() would otherwise still return this
        // round's song.
        for (CCrate* list : {stack, crate}) {
            ASSERT_TRUE(list->Lock());
            list->RemoveSong(moved, false);
            list->Unlock();
        }
    }
}

TEST_F(iTunesLibraryTest, DamagedDocumentsAreRefusedWithAReason)
{
    // 200 arrays opened inside each other and never closed, to try the parser's depth as well as
    // its handling of a cut document.
    std::string deep = "<plist><dict><key>Tracks</key>";
    for (int i = 0; i < 200; ++i)
        deep += "<array>";
    // In order: nothing at all, a text cut inside a string, a root that is no dictionary, a value
    // without a key, the deep nesting, and entities built on entities, where &b; stands for ten
    // times &a; and so for 100 letters.
    const std::string cases[] = {
        "",
        "<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>x",
        "<plist><array/></plist>",
        "<plist><dict><string>no key</string></dict></plist>",
        deep,
        "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<plist><dict><key>&b;</key><string/></dict></plist>",
    };
    for (const std::string& document : cases) {
        CiTunesImporter importer(&manager);
        std::string error;
        bool ok = importer.ImportDocument(document.data(), document.size(), &error);
        // A case may also be accepted, as long as it yields no tracks; a refusal must come with a
        // reason.
        if (!ok) {
            EXPECT_FALSE(error.empty()) << document.substr(0, 60);
        }
        EXPECT_TRUE(importer.GetTracks().empty());
    }
    CiTunesImporter importer(&manager);
    std::string error;
    // Import opens the file itself, so here the failure comes from the missing file and not from
    // its content.
    EXPECT_FALSE(importer.Import((folder / "missing.xml"), &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(iTunesLibraryTest, AGeneratedLibraryOf100000TracksImports)
{
    std::string xml = folder / "library.xml";
    // Each track gets an empty file of its own (the import checks that a regular file is there).
    std::string script =
        "import os, plistlib, sys\n"
        "n = 100000\n"
        "music = os.path.join(sys.argv[1], 'Music Folder')\n"
        "os.mkdir(music)\n"
        "tracks = {}\n"
        "for i in range(1, n + 1):\n"
        "    path = os.path.join(music, 's%d.mp3' % i)\n"
        "    open(path, 'wb').close()\n"
        "    tracks[str(i)] = {'Track ID': i, 'Persistent ID': 'P%08d' % i, 'Kind': 'MPEG audio file',\n"
        "        'Name': 'Song %d' % i, 'Location': 'file://localhost' + path.replace(' ', '%20'),\n"
        "        'Total Time': 1000 * i, 'Size': 5000000000 + i, 'Play Date': 3513593824}\n"
        "items = lambda ids: [{'Track ID': i} for i in ids]\n"
        "playlists = [{'Name': 'Library', 'Master': True, 'Playlist Items': items(range(1, n + 1))},\n"
        "    {'Name': 'Folder', 'Playlist Persistent ID': 'F', 'Folder': True},\n"
        "    {'Name': 'Half', 'Playlist Persistent ID': 'H', 'Parent Persistent ID': 'F',\n"
        "     'Playlist Items': items(range(1, n + 1, 2))}]\n"
        "with open(sys.argv[2], 'wb') as f:\n"
        "    plistlib.dump({'Major Version': 1, 'Tracks': tracks, 'Playlists': playlists}, f)\n";
    // The script's folder name has a space, so each location needs its %20 decoded. Sizes lie
    // above 32 bits, and the play date above the signed 32-bit range.
    WriteTextFile(folder / "make.py", script);
    // The paths are in single quotes for the shell. 2>&1 adds Python's error output to the
    // captured text, so a traceback breaks the comparison with "" and is shown in the failure.
    ASSERT_EQ(nuvio_test::Capture("python3 '" + (folder / "make.py") + "' '" + folder.Path() + "' '" + xml + "' 2>&1"),
              "");

    CiTunesImporter importer(&manager);
    std::string error;
    ASSERT_TRUE(importer.Import(xml, &error)) << error;
    ASSERT_EQ(importer.GetTracks().size(), 100000u);
    // plistlib writes the track keys sorted as texts: "1", "10", "100", ...
    EXPECT_EQ(Text(importer.GetTracks().front().song->GetText(kFieldTitle)), "Song 1");
    // Called directly, as this test does not merge: the lists are built from the tracks just read.
    importer.BuildPlaylists();
    ASSERT_EQ(importer.GetPlaylists().size(), 3u);
    EXPECT_EQ(importer.FindList(u"Half")->GetParent(), importer.FindList(u"Folder"));
    // The odd ids from 1 to 99999, which makes 50000.
    EXPECT_EQ(importer.FindList(u"Half")->GetCount(), 50000);
    EXPECT_EQ(importer.FindList(u"Library")->GetCount(), 100000);
}

}  // namespace
