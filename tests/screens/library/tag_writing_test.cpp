// A title edited in the track list reaches the MP3 file through the tag-writing queue: mutagen reads
// the new title back from the file.

#include "formats/mp3_info.h"
#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "metadata/song_writer_manager.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

#include <chrono>
#include <thread>

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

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

    // The queue writes on its own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((writer.GetPendingCount() > 0 || writer.IsSongQueued(song)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(writer.GetPendingCount(), 0);
    const std::string title = nuvio_test::Capture(
        "/usr/bin/python3 -c \"import mutagen.id3,sys; print(mutagen.id3.ID3(sys.argv[1])['TIT2'].text[0])\" '" + path +
        "' 2>&1");
    EXPECT_EQ(title, "After Edit\n");

    table.reset();
    list.reset();
    metadata.writer = nullptr;
    song->Release();
}

}  // namespace
