// A title edited in the track list reaches the MP3 file through the tag-writing queue: mutagen reads
// the new title back from the file. A comment emptied for an MP4 kept in its sidecar stays empty.

#include "bus/app_hooks.h"
#include "formats/mp3_info.h"
#include "formats/qt_info.h"
#include "foundation/wstr.h"
#include "metadata/metadata_manager.h"
#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "metadata/song_writer_manager.h"
#include "tests/support/command.h"
#include "tests/support/patience.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Whether the queue, which writes on its own thread, has written `song` and holds nothing more,
// looked at until the test's patience runs out.
bool Written(CSongWriterManager& writer, CSongInfo* song)
{
    const auto deadline = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while (writer.GetPendingCount() > 0 || writer.IsSongQueued(song)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class TrackListTagWritingTest : public LibraryScreenTest {};

TEST_F(TrackListTagWritingTest, ATitleEditedInTheListReadsBackFromTheFile)
{
    TempFolder folder;
    const std::string path = folder / "edit.mp3";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 '" + path +
                           ".wav' synth 1 sine 440 2>/dev/null && lame --quiet -b 128 "
                           "--tt Before --ta Band --add-id3v2 '" +
                           path + ".wav' '" + path + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    auto* song = new CMp3Info(0, Wide(path).c_str(), false);
    song->AddRef();
    song->ReadInfo();
    ASSERT_EQ(std::u16string(song->GetFieldValue(kFieldTitle) ? song->GetFieldValue(kFieldTitle) : u""), u"Before");

    CSongWriterManager writer;
    metadata.writer = &writer;

    list = std::make_unique<CArraySongList>();
    list->AddSong(song, false);
    table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(0));
    table->SetSongList(list.get());
    table->SetViewRect(CBigRect(0, 0, 600, 200));
    table->ProcessPending();
    table->SelectIndex(0);
    GUIPoint cell = RowPoint(0, 32 + 10);  // the title column follows the two 16 px icon columns
    table->DoubleClick(&cell, 0);
    ASSERT_NE(table->GetEditBox(), nullptr);
    table->GetEditBox()->SetText(u"After Edit");
    table->KeyDown(36, 0, nullptr);  // Return: one row, a title: stored at once
    EXPECT_EQ(table->GetEditBox(), nullptr);

    ASSERT_TRUE(Written(writer, song));
    const std::string title = nuvio_test::Capture(
        "/usr/bin/python3 -c \"import mutagen.id3,sys; print(mutagen.id3.ID3(sys.argv[1])['TIT2'].text[0])\" '" + path +
        "' 2>&1");
    EXPECT_EQ(title, "After Edit\n");

    table.reset();
    list.reset();
    metadata.writer = nullptr;
    song->Release();
}

// The library data of an MP4 kept in its XML sidecar: a comment the user empties in the track list
// stays empty when the file's tags are read again, and when the program starts again and makes a
// new record of the file. A field that was never set leaves the sidecar without an element for it,
// so what another program later writes into the file's own tags still shows.
TEST_F(TrackListTagWritingTest, ACommentEmptiedInTheListStaysEmptyInTheSidecar)
{
    namespace fs = std::filesystem;
    struct MovieHooks : CNullAppHooks {
        bool IsMovieAudioAvailable() override { return true; }
        bool IsMovieAudioUsable() override { return true; }
    } movie;
    SetAppHooks(&movie);
    struct DriveHooks : LibraryMetadataHooks {
        std::u16string root;
        char16_t* CopyDriveRoot(int drive) override { return drive == 1 ? WStrDup(root.c_str()) : nullptr; }
    } drive;
    CSongWriterManager writer;
    drive.writer = &writer;
    SetMetadataHooks(&drive);
    CMetadataManager sidecars;
    TempFolder folder;
    const std::string root = folder / "drive/";
    drive.root = Wide(root);
    fs::create_directories(root + "Music");
    const auto text = [](CSongInfo* song, int field) {
        const char16_t* value = song->GetFieldValue(field);
        return std::u16string(value ? value : u"");
    };
    const auto read = [&](const std::string& path) {
        auto* song = new CQtInfo(1, Wide(path).c_str(), false);
        song->AddRef();
        song->ReadInfo();
        return song;
    };
    // Another program writes a composer into the file's own items.
    const auto addComposer = [](const std::string& path) {
        return std::system(("/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                            "f['\\xa9wrt'] = ['Other Composer']\nf.save()\" '" +
                            path + "'")
                               .c_str()) == 0;
    };
    const struct {
        const char* name;
        const char* make;
        bool atoms;  // the file has items the program reads (and another program can write)
    } cases[] = {
        // An MP4 whose sidecar was written before: the sidecar wins over the file's own items.
        {"tagged.m4a", "ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=1' -c:a aac -metadata comment='Old note' ", true},
        // A bare AAC stream: the sidecar is the only place the data lives.
        {"raw.aac", "ffmpeg -v error -y -f lavfi -i 'sine=f=440:d=1' -c:a aac -f adts ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "Music/" + c.name;
        ASSERT_EQ(std::system((std::string(c.make) + "'" + path + "' >/dev/null 2>&1").c_str()), 0);
        // The sidecar as an earlier session left it: a title and a comment.
        CQtInfo* before = read(path);
        before->SetTitle(WStrDup(u"Sidecar Title"));
        before->SetComment(WStrDup(u"Old note"));
        ASSERT_TRUE(CMetadataManager::WriteSidecarMetadata(before));
        before->Release();

        CQtInfo* song = read(path);
        ASSERT_TRUE(song->UsesMetadataSidecar());
        ASSERT_EQ(text(song, kFieldComment), u"Old note");
        list = std::make_unique<CArraySongList>();
        list->AddSong(song, false);
        table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(0));
        table->SetSongList(list.get());
        table->SetViewRect(CBigRect(0, 0, 600, 200));
        table->ProcessPending();
        table->SelectIndex(0);
        const CBigRect cell(0, 0, 120, 16);
        table->BeginEdit(table->GetDisplayRows()[0], kFieldComment, kFieldComment, &cell);
        ASSERT_NE(table->GetEditBox(), nullptr);
        table->GetEditBox()->SetText(u"");
        table->KeyDown(36, 0, nullptr);  // Return: one row, stored at once
        EXPECT_EQ(table->GetEditBox(), nullptr);
        EXPECT_EQ(text(song, kFieldComment), u"");

        ASSERT_TRUE(Written(writer, song));
        table.reset();
        list.reset();

        song->ReadInfo();  // the tags read again
        EXPECT_EQ(text(song, kFieldComment), u"");
        EXPECT_EQ(text(song, kFieldTitle), u"Sidecar Title");
        song->Release();
        CQtInfo* restarted = read(path);  // a new record of the file, as after a restart
        EXPECT_EQ(text(restarted, kFieldComment), u"");
        EXPECT_EQ(text(restarted, kFieldTitle), u"Sidecar Title");
        restarted->Release();

        if (c.atoms) {
            // The composer was never set: another program's composer in the file shows.
            ASSERT_TRUE(addComposer(path));
            CQtInfo* later = read(path);
            EXPECT_EQ(text(later, kFieldComposer), u"Other Composer");
            EXPECT_EQ(text(later, kFieldComment), u"");
            later->Release();
        }
    }
    metadata.writer = nullptr;
    SetMetadataHooks(&metadata);
    SetAppHooks(nullptr);
}

}  // namespace
