// Track records shared between threads: setters, marker changes, snapshots, status bits, lazily made
// parts and the overview link all at once. Run under ThreadSanitizer.
#include "metadata/beat_grid_holder.h"
#include "metadata/song_entry_data.h"
#include "metadata/song_frame_index.h"
#include "metadata/song_overview.h"
#include "song_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

char16_t* Number(const char16_t* prefix, int n)
{
    char16_t* t = new char16_t[32];
    int i = 0;
    for (; prefix[i]; ++i)
        t[i] = prefix[i];
    char digits[16];
    int len = snprintf(digits, sizeof digits, "%d", n);
    for (int d = 0; d < len; ++d)
        t[i++] = char16_t(digits[d]);
    t[i] = 0;
    return t;
}

}  // namespace

TEST(SongInfoConcurrencyTest, FieldsMarkersAndLinksFromManyThreads)
{
    ServiceLog::Install();
    CTestSong* song = new CTestSong(u"/m/Shared/song.mp3");
    song->AddRef();
    constexpr int kRounds = 400;
    std::atomic<int> snapshots{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // a tag reader
        for (int i = 0; i < kRounds; ++i) {
            song->SetTitle(Number(u"Title ", i));
            song->SetArtist(Number(u"Artist ", i));
            song->SetBPM(100.0 + i % 50);
            song->SetTrackNumber(i + 1);
            song->SetCorrupt(i % 3 == 0, u"Corrupt file: This file contains corrupt blocks");
            song->SetReadOnly(i % 2 == 0);
            song->SetSampleRateValue(44100.0);
            song->SetSampleCount(44100.0 * i);
        }
    });
    threads.emplace_back([&] {  // the performance controls
        for (int i = 0; i < kRounds; ++i) {
            int cue = song->AddCuePoint(i * 10, 0xFF0000, 1);
            song->SortCuePoints();
            song->RestoreCueOrder();
            if (cue >= 0 && i % 2)
                song->ClearCuePoint(cue);
            int loop = song->AddLoop(i, i + 100, 0);
            song->SetLoopLink(i % 3, loop);
            if (loop >= 0 && i % 3 == 0)
                song->ClearLoop(loop);
            song->FindNearestCuePoint(i * 5);
            song->ReadNearestCuePoint(i * 5);
            song->SetCueColor(i % 5, 0x00FF00);
        }
    });
    threads.emplace_back([&] {  // the library and the history
        for (int i = 0; i < kRounds; ++i) {
            CSongEntryData snapshot(song);
            snapshots.fetch_add(snapshot.GetRaw(kFieldFullPath) ? 1 : 0);
            delete[] song->CopyFieldText(kFieldTitle);
            song->GetStatus();
            song->GetBPM();
            song->GetLengthMs();
            song->IsCorrupt();
            song->AddUse();
            song->ReleaseUse();
            song->BeginFileAccess();
            song->EndFileAccess();
        }
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {  // overview fillers and decoders
            for (int i = 0; i < kRounds; ++i) {
                CSongOverview* o = song->RetainOverview();
                uint8_t col[16] = {5};
                o->SetColumn(col, i % 240);
                o->Release();
                CSongFrameIndex* f = song->RetainFrameIndex();
                f->GetFrameOffset(0);
                song->ReleaseFrameIndex();
                song->GetBeatGridHolder()->GetVersion();
                song->GetInfoSignal();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(snapshots.load(), kRounds);
    ServiceLog::Drain();  // the changes posted from the threads reach the main thread
    EXPECT_GT(ServiceLog::Count(kSongMarkerChanged), 0);
    song->Release();
    ServiceLog::Uninstall();
}

TEST(SongInfoConcurrencyTest, LazyPartsAreMadeOnce)
{
    for (int round = 0; round < 50; ++round) {
        CLocalTestSong song(u"/m/a.mp3");
        CBeatGridHolder* seen[2] = {};
        CSongMarker* cues[2] = {};
        std::thread a([&] {
            seen[0] = song.GetBeatGridHolder();
            cues[0] = song.GetCuePoint(7);
        });
        std::thread b([&] {
            seen[1] = song.GetBeatGridHolder();
            cues[1] = song.GetCuePoint(7);
        });
        a.join();
        b.join();
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(cues[0], cues[1]);
    }
}

// The search copies of a filled record are made on first use: threads asking at once get the one
// copy, and a copy taken under the record's lock while another thread sets the field is the old or
// the new text, never a mix.
TEST(SongInfoConcurrencyTest, FilledSearchCopiesAreMadeOnceUnderRaces)
{
    for (int round = 0; round < 50; ++round) {
        CLocalTestSong song(u"/m/Some Folder/Some File.mp3");
        song.FillText(kFieldTitle, u"Mixed Title", 11);
        song.FillText(kFieldArtist, u"An Artist", 9);
        const char16_t* seen[2] = {};
        const char16_t* names[2] = {};
        char16_t* copy = nullptr;
        std::thread a([&] {
            seen[0] = song.GetSearchText(kFieldTitle);
            names[0] = song.GetLowerCaseFileName();
        });
        std::thread b([&] {
            seen[1] = song.GetSearchText(kFieldTitle);
            names[1] = song.GetLowerCaseFileName();
        });
        std::thread c([&] { copy = song.CopyFieldText(kFieldArtist); });
        std::thread d([&] { song.SetArtist(Number(u"New Artist ", round)); });
        a.join();
        b.join();
        c.join();
        d.join();
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(std::u16string(seen[0]), u"mixed title");
        EXPECT_EQ(names[0], names[1]);
        EXPECT_EQ(std::u16string(names[0]), u"some file.mp3");
        const std::u16string artist(copy);
        const char16_t* now = Number(u"new artist ", round);
        EXPECT_TRUE(artist == u"an artist" || artist == now) << round;
        EXPECT_EQ(std::u16string(song.GetSearchText(kFieldArtist)), now);
        delete[] now;
        delete[] copy;
    }
}

// The track list measures and draws a song's texts on the main thread while a reader or analysis
// thread sets them (the fields with a search copy and those without): every read is a whole text (the old or the new one), never one being freed, and
// once the setting ends the kept width is that of the last text.
TEST(SongInfoConcurrencyTest, TextsReadOnTheMainThreadWhileAReaderSetsThem)
{
    struct Measure : CNullMetadataHooks {
        int MeasureText(const char16_t* text) override { return int(std::u16string(text).size()) * 7; }
    } measure;
    ScopedMetadataHooks installed(&measure);
    CLocalTestSong song(u"/m/a.mp3");
    song.SetLengthSeconds(1.0);
    song.SetTitle(Number(u"Title ", 0));
    song.SetBPM(120.0);
    constexpr int kRounds = 3000;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 1; i <= kRounds; ++i) {
            song.SetLengthSeconds(i * 0.37);
            song.SetTitle(Number(u"Title ", i % 2 ? i : i * 1000));
            song.SetBPM(100.0 + i % 50);
            song.SetVideoEffects(i % 2 ? u"echo" : u"strobe");
        }
        done.store(true);
    });
    int reads = 0;
    while (!done.load() || reads < 10) {
        EXPECT_EQ(song.GetTextWidth(kFieldLengthText), 8 * 7);  // "MM:SS.hh"
        const int title = song.GetTextWidth(kFieldTitle);
        EXPECT_TRUE(title >= 7 * 7 && title <= 13 * 7) << title;
        std::u16string text;
        EXPECT_TRUE(song.CopyText(kFieldLengthText, &text));
        EXPECT_EQ(text.size(), 8u);
        EXPECT_TRUE(song.CopyText(kFieldBPM, &text));
        EXPECT_EQ(text.size(), 6u);  // "1xx.00"
        if (song.CopyText(kFieldVideoEffects, &text)) {
            EXPECT_TRUE(text == u"echo" || text == u"strobe");
        }
        ++reads;
    }
    reader.join();
    EXPECT_EQ(song.GetTextWidth(kFieldTitle), int(std::u16string(u"Title 3000000").size()) * 7);
    std::u16string length;
    EXPECT_TRUE(song.CopyText(kFieldLengthText, &length));
    EXPECT_EQ(length, SongLengthText(kRounds * 0.37));
}
