// Classifying dropped files, and reading the battery state from a power-supply folder.
#include "tests/support/null_hooks.h"
#include "app/drop_and_power.h"
#include "bus/app_hooks.h"
#include "bus/message_dispatcher.h"
#include "library/database_manager.h"
#include "metadata/song_info.h"
#include "platform/power.h"

#include <gtest/gtest.h>

#include <memory>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A test's scratch folder, on disk for exactly as long as the object. Declare it before anything
// that reads paths below it, and keep it in scope until the last such read.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern
        // has to be a writable array and not a pointer to a literal.
        char pattern[] = "/tmp/nuvio-drop-test-XXXXXX";
        root = mkdtemp(pattern);
    }
    ~TempFolder()
    {
        // Passing an error_code selects the overload that reports failure instead of throwing,
        // which matters inside a destructor. A failed cleanup leaves the folder behind without
        // failing the test.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void Write(const std::string& name, const std::string& bytes) const
    {
        // An ofstream does not create folders, so a name such as "BAT0/type" needs BAT0 made
        // first.
        fs::create_directories((fs::path(root) / name).parent_path());
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the bytes are in the file before the code under test opens it.
        std::ofstream(fs::path(root) / name, std::ios::binary) << bytes;
    }
    std::string root;
};

TEST(DroppedFiles, EachPathIsClassifiedByWhatItHolds)
{
    TempFolder folder;
    fs::create_directories(folder.root + "/crate");
    folder.Write("list.m3u", "#EXTM3U\n");
    // The length is given because the literal holds zero bytes: built from the pointer alone, the
    // string would stop after four bytes instead of ten.
    folder.Write("song.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10));
    folder.Write("tone.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    folder.Write("cover.png", std::string("\x89PNG\r\n\x1a\n", 8));
    folder.Write("photo.jpg", std::string("\xFF\xD8\xFF\xE0", 4));
    folder.Write("notes.txt", "plain text");
    folder.Write("fake.mp3", "not audio at all");
    folder.Write("tagged.bin", std::string("ID3\x03\0\0\0\0\0\0", 10));

    const struct {
        std::string name;
        int kind;  // -1: nothing added
    } cases[] = {{"crate", DragonDropFile::kFolder},
                 {"crate/", DragonDropFile::kFolder},
                 {"list.m3u", DragonDropFile::kPlaylist},
                 {"song.mp3", DragonDropFile::kAudioFile},
                 {"tone.wav", DragonDropFile::kAudioFile},
                 {"cover.png", DragonDropFile::kImage},
                 {"photo.jpg", DragonDropFile::kImage},
                 {"notes.txt", -1},
                 // The formats' song types decide by the name, whatever the bytes: the song's own
                 // reader reports a damaged file when it is loaded.
                 {"fake.mp3", DragonDropFile::kAudioFile},
                 {"tagged.bin", -1},
                 {"missing.mp3", -1}};
    for (const auto& c : cases) {
        // A fresh payload for each case keeps entries of earlier cases out of the count checked
        // below.
        std::unique_ptr<CGUIDragonDrop> owned(NewFileDrag());
        CGUIDragonDrop& payload = *owned;
        const std::string path = folder.root + "/" + c.name;
        // Held in a named variable so that the buffer behind GetString() outlives the call.
        const CWideString wide(path.c_str());
        AddDroppedFile(wide.GetString(), &payload);
        if (c.kind < 0) {
            EXPECT_TRUE(DroppedFiles(&payload).empty()) << c.name;
            continue;
        }
        // This has to stop the test on a mismatch, since the checks after it index entry 0.
        ASSERT_EQ(DroppedFiles(&payload).size(), 1u) << c.name;
        EXPECT_EQ(DroppedFiles(&payload)[0]->kind, c.kind) << c.name;
        // A trailing "/" is dropped from the stored path.
        const std::string stored =
            folder.root + "/" + (c.name.back() == '/' ? c.name.substr(0, c.name.size() - 1) : c.name);
        EXPECT_TRUE(DroppedFiles(&payload)[0]->path == CWideString(stored.c_str())) << c.name;
    }
    std::unique_ptr<CGUIDragonDrop> owned(NewFileDrag());
    CGUIDragonDrop& payload = *owned;
    // A null path and an empty one must both leave the payload as it was, so one payload serves
    // for the two calls.
    AddDroppedFile(nullptr, &payload);
    AddDroppedFile(u"", &payload);
    EXPECT_TRUE(DroppedFiles(&payload).empty());
}

TEST(DroppedFiles, ADropNobodyTakesIsRefusedAndFilesThatAreNoSongsAreNamed)
{
    TempFolder folder;
    folder.Write("notes.txt", "plain text");
    folder.Write("tagged.bin", std::string("ID3\x03\0\0\0\0\0\0", 10));
    folder.Write("song.mp3", std::string("ID3\x03\0\0\0\0\0\0", 10));
    CStatusTextAppHooks status;
    // The hooks are global and point at a local object. They are cleared before the ASSERT below,
    // which may return early, so no pointer to the dead object remains.
    SetAppHooks(&status);
    // Without an application object nothing takes a drop; nor is a drop of unknown files offered.
    EXPECT_FALSE(ReceiveDroppedFiles({folder.root + "/notes.txt"}, 10, 10));
    EXPECT_FALSE(ReceiveDroppedFiles({folder.root}, 10, 10));
    // Two of the three count as refused: tagged.bin by its name and gone.wav because it does not
    // exist. song.mp3 is left out of the count, which gives the "2 files" text, while a single
    // refused file is named.
    EXPECT_FALSE(ReceiveDroppedFiles(
        {folder.root + "/tagged.bin", folder.root + "/song.mp3", folder.root + "/gone.wav"}, 10, 10));
    SetAppHooks(nullptr);
    ASSERT_EQ(status.texts.size(), 2u) << "a folder and a song are no refusal";
    EXPECT_EQ(status.texts[0], u"Not added: \"notes.txt\" is not a song, playlist, picture or folder");
    EXPECT_EQ(status.texts[1], u"Not added: 2 files are not songs, playlists, pictures or folders");
}

// With a library, its song types and its M4A setting decide; a path outside ASCII (a character
// beyond the 16-bit plane too) reaches the library's record as it was dropped.
TEST(DroppedFiles, TheLibrarysSongTypesDecideAndTheDroppedPathReachesItsRecordIntact)
{
    TempFolder folder;
    const std::string name = "Caf\u00e9 \u2013 \u00dcml\u00e4ut \u65e5\u672c \U0001F3B5";
    folder.Write(name + ".wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the "f" of "ftyp" would become part of \x18. Four size bytes and eight letters make the 12.
    folder.Write("clip.m4a", std::string("\0\0\0\x18"
                                         "ftypM4A ",
                                         12));
    CMessageDispatcher dispatcher;
    CMessageDispatcher* const savedDispatcher = gMessageDispatcher;
    // The test's dispatcher is installed before the library is built and replaced only after the
    // library is destroyed, so it covers the library's whole life.
    gMessageDispatcher = &dispatcher;
    auto library = std::make_unique<CDatabaseManager>();
    // The global only borrows the library. The unique_ptr owns it, so the global is cleared before
    // the reset at the end.
    gDatabaseManager = library.get();
    library->SetM4AAllowed(false);

    const std::u16string dropped = CWideString((folder.root + "/" + name + ".wav").c_str()).GetString();
    // Confirms that the conversion kept the character beyond the 16-bit plane. Without this, the
    // final comparison could match two equally damaged strings.
    ASSERT_NE(dropped.find(u"\U0001F3B5"), std::u16string::npos);
    std::unique_ptr<CGUIDragonDrop> owned(NewFileDrag());
    EXPECT_TRUE(AddDroppedFile(dropped.c_str(), owned.get()));
    EXPECT_FALSE(AddDroppedFile(CWideString((folder.root + "/clip.m4a").c_str()).GetString(), owned.get()));
    // One entry shows that the refused clip.m4a left nothing in the payload.
    ASSERT_EQ(DroppedFiles(owned.get()).size(), 1u);
    const DragonDropFile* file = DroppedFiles(owned.get())[0];
    EXPECT_EQ(file->kind, DragonDropFile::kAudioFile);
    CSongInfo* song = library->GetOrCreateSongInfo(file->path.GetString(), false, false);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(std::u16string(song->GetPath()), dropped);

    library->SetM4AAllowed(true);
    // Same file and same payload as the refusal above: only the library's setting differs.
    EXPECT_TRUE(AddDroppedFile(CWideString((folder.root + "/clip.m4a").c_str()).GetString(), owned.get()));
    owned.reset();
    library->Shutdown(false);
    gDatabaseManager = nullptr;
    library.reset();
    gMessageDispatcher = savedDispatcher;
}

// Each case lays out a power-supply folder and states the expected result. 40 of 80 gives 50, 3000
// of 4000 gives 75, and a capacity of 33 is taken as it stands. A full value of zero still counts
// as on battery, with 0 percent. An unreadable "x" in BAT0 passes the decision on to BAT1 and its
// 90.
TEST(Battery, TheFirstDischargingBatteryWithReadableChargeDecides)
{
    using Files = std::map<std::string, std::string>;
    const struct {
        const char* what;
        Files files;
        bool onBattery;
        int percent;
    } cases[] = {
        {"no power supplies", {}, false, 0},
        {"mains only", {{"AC/type", "Mains"}, {"AC/online", "1"}}, false, 0},
        {"40 of 80",
         {{"BAT0/type", "Battery"},
          {"BAT0/status", "Discharging"},
          {"BAT0/energy_now", "40"},
          {"BAT0/energy_full", "80"}},
         true,
         50},
        {"charging",
         {{"BAT0/type", "Battery"}, {"BAT0/status", "Charging"}, {"BAT0/energy_now", "40"}, {"BAT0/energy_full", "80"}},
         false,
         0},
        {"charge counters",
         {{"BAT0/type", "Battery"},
          {"BAT0/status", "Discharging"},
          {"BAT0/charge_now", "3000"},
          {"BAT0/charge_full", "4000"}},
         true,
         75},
        {"capacity only",
         {{"BAT0/type", "Battery"}, {"BAT0/status", "Discharging"}, {"BAT0/capacity", "33"}},
         true,
         33},
        {"full capacity zero",
         {{"BAT0/type", "Battery"},
          {"BAT0/status", "Discharging"},
          {"BAT0/energy_now", "40"},
          {"BAT0/energy_full", "0"}},
         true,
         0},
        {"unreadable first battery is skipped",
         {{"BAT0/type", "Battery"},
          {"BAT0/status", "Discharging"},
          {"BAT0/energy_now", "x"},
          {"BAT0/energy_full", "80"},
          {"BAT1/type", "Battery"},
          {"BAT1/status", "Discharging"},
          {"BAT1/capacity", "90"}},
         true,
         90},
    };
    for (const auto& c : cases) {
        // A new folder for each case, since a BAT0 file left from the previous one would change
        // the result.
        TempFolder folder;
        // The newline is added because the kernel's own attribute files normally end in one, so
        // the reader has to cope with it after both words and numbers.
        for (const auto& [name, text] : c.files)
            folder.Write(name, text + "\n");
        const platform::BatteryState state = platform::ReadBatteryState(folder.root);
        EXPECT_EQ(state.onBattery, c.onBattery) << c.what;
        EXPECT_EQ(state.percent, c.percent) << c.what;
    }
}

}  // namespace
