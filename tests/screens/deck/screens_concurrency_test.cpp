// The waveform and the beat strip read the block cache while the reader thread rewrites its blocks:
// the copies follow the cache's reader rules, so nothing torn is drawn and nobody waits for long. The
// cue markers are read the same way while another thread edits them. The deck's text cells copy the
// song's fields while another thread sets them.

#include "screens/deck/gui_beat_buffer.h"
#include "metadata/song_marker.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_info_display.h"
#include "foundation/wstr.h"
#include "waveform_test_support.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

// A waveform or beat strip 480 pixels wide at `top`, drawing the deck's song from its block cache.
template <class Widget>
void Bind(Widget& widget, SyntheticDeck& deck, int top, int height)
{
    widget.SetBounds(0, top, 480, height);
    widget.SetTrack(deck.song, deck.reader.get());
    widget.SetSampleBuffer(deck.cache.get());
}

}  // namespace

TEST_F(ScreensTest, DrawingWhileTheReaderRewritesBlocks)
{
    SyntheticDeck deck(20.0);
    platform::PlatformCanvas canvas(480, 120);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBuffer::SetSharedDivisor(nullptr, 1);
    CGUIBuffer buffer;
    Bind(buffer, deck, 0, 72);
    CGUIBeatBuffer strip;
    Bind(strip, deck, 80, 30);

    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    std::thread writer([&] {
        const int32_t spb = deck.cache->GetSubBlocksPerBlock();
        while (!stop.load()) {
            for (int32_t b = 20; b < 120 && !stop.load(); ++b) {
                deck.cache->GetWriteLock().Lock();
                CDynBufferBlock* slot = deck.cache->GetRingRecord(b);
                slot->BeginWrite();
                for (int32_t i = 0; i < spb; ++i) {
                    const SubBlockContent c = BeatContent(int64_t(b) * spb + i);
                    for (int k = 0; k < 8; ++k) {
                        slot->Bands()[i].bandLeft[k] = c.bands[k];
                        slot->Bands()[i].bandRight[k] = c.bands[k + 8];
                    }
                    SyntheticDeck::FillLevels(slot->Levels()[i], c.amplitude);
                }
                deck.cache->StoreBlock(b, slot);
                deck.cache->GetWriteLock().Unlock();
                rewrites.fetch_add(1);
            }
        }
    });
    double t = 3.0;
    for (int frame = 0; frame < 120 || rewrites.load() < 200; ++frame) {
        t += 1.0 / 60.0;
        deck.SetPosition(t);
        if (frame % 20 == 0)
            SendAppMessage(kUpdateWaveforms, 0, nullptr);
        buffer.Update();
        strip.SetPlayPosition(strip.GetReaderPosition());
        BeginWindowDrawing();
        buffer.Draw();
        strip.Draw();
        EndWindowDrawing();
        if (frame > 5000)
            break;
    }
    stop.store(true);
    writer.join();
    // The writer's last range update may have met the screens' lock busy: one more store settles it.
    deck.cache->GetWriteLock().Lock();
    deck.cache->StoreBlock(20, deck.cache->GetRingRecord(20));
    deck.cache->GetWriteLock().Unlock();
    // Once the writer is done, a full redraw shows the same content as before the rewrites.
    SendAppMessage(kUpdateWaveforms, 0, nullptr);
    buffer.Update();
    BeginWindowDrawing();
    buffer.Draw();
    EndWindowDrawing();
    EXPECT_FALSE(buffer.NeedsFullRedraw());
    platform::PlatformCanvas fresh(480, 120);
    ASSERT_TRUE(InitPlatformLayer(&fresh));
    CGUIBuffer other;
    Bind(other, deck, 0, 72);
    other.Update();
    BeginWindowDrawing();
    other.Draw();
    EndWindowDrawing();
    int differences = 0;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 480; ++x)
            differences += (canvas.GetPixel(x, y) & 0xFFFFFF) != (fresh.GetPixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differences, 0);
    CGUIBuffer::SetSharedDivisor(nullptr, 2);
}

// The cue markers over the waveform are copied out of the song while a controller's pads set and
// clear the cue points on their own thread: every copy is read whole (under the record's lock), and
// once the edits stop a redraw shows exactly what a fresh waveform shows.
TEST_F(ScreensTest, DrawingCueMarkersWhileAnotherThreadEditsThem)
{
    SyntheticDeck deck(20.0);
    platform::PlatformCanvas canvas(480, 80);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIBuffer::SetSharedDivisor(nullptr, 1);
    CGUIBuffer buffer;
    Bind(buffer, deck, 0, 72);

    const uint32_t colours[] = {0xFF2020, 0x20FF20, 0x2020FF, 0xFFFF20, 0x20FFFF};
    std::atomic<bool> stop{false};
    std::atomic<int> edits{0};
    std::thread pads([&] {
        for (int n = 0; !stop.load(); ++n) {
            const int pad = n % 5;
            if (n % 3 == 2)
                deck.song->ClearCuePoint(pad);
            else
                deck.song->SetCuePoint(2600 + 400 * pad + (n % 7) * 20, colours[(n + pad) % 5], CSongMarker::kCue, pad);
            edits.fetch_add(1);
        }
    });
    double t = 3.0;
    for (int frame = 0; frame < 120 || edits.load() < 200; ++frame) {
        t += 1.0 / 60.0;
        deck.SetPosition(t);
        if (frame % 5 == 0)
            SendAppMessage(kUpdateWaveforms, 0, nullptr);
        buffer.Update();
        BeginWindowDrawing();
        buffer.Draw();
        EndWindowDrawing();
        if (frame > 5000)
            break;
    }
    stop.store(true);
    pads.join();
    for (int pad = 0; pad < 5; ++pad)
        deck.song->SetCuePoint(2600 + 400 * pad, colours[pad], CSongMarker::kCue, pad);
    deck.SetPosition(3.4);
    SendAppMessage(kUpdateWaveforms, 0, nullptr);
    buffer.Update();
    BeginWindowDrawing();
    buffer.Draw();
    EndWindowDrawing();

    platform::PlatformCanvas fresh(480, 80);
    ASSERT_TRUE(InitPlatformLayer(&fresh));
    CGUIBuffer other;
    Bind(other, deck, 0, 72);
    other.Update();
    BeginWindowDrawing();
    other.Draw();
    EndWindowDrawing();
    int differences = 0, marked = 0;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 480; ++x) {
            const uint32_t pixel = fresh.GetPixel(x, y) & 0xFFFFFF;
            differences += (canvas.GetPixel(x, y) & 0xFFFFFF) != pixel;
            for (uint32_t colour : colours)
                marked += pixel == colour;
        }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(marked, 0) << "the cue markers are in view";
    CGUIBuffer::SetSharedDivisor(nullptr, 2);
}

// The title and time cells of a deck read the song's fields while the deck's reader (its scan ends by
// writing the length) and a tag read set them on another thread: every text a cell takes is one that
// was set, whole, and never one freed under it.
TEST_F(ScreensTest, DeckTextCellsReadTheSongWhileAnotherThreadSetsItsFields)
{
    SyntheticDeck deck(20.0);
    const char16_t* titleNames[] = {u"display_type"};
    const char16_t* titleValues[] = {u"kSongTitle"};
    const char16_t* timeValues[] = {u"kTime"};
    CGUIInfoDisplay title(1, titleNames, titleValues);
    CGUIInfoDisplay time(1, titleNames, timeValues);
    title.SetSong(deck.song);
    time.SetSong(deck.song);
    // Titles long enough to live in their own allocation, as most titles do.
    const std::u16string titles[] = {u"The first title of this song, long enough for the heap",
                                     u"A second title, just as long, that replaces the first one"};
    const std::u16string lengths[] = {u"00:20.00", u"03:45.50"};
    deck.song->SetTitle(WStrDup(titles[0].c_str()));
    deck.song->SetLength(WStrDup(lengths[0].c_str()));

    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int n = 1; !stop.load(); ++n) {
            deck.song->SetTitle(WStrDup(titles[n % 2].c_str()));
            deck.song->SetLength(WStrDup(lengths[n % 2].c_str()));
            writes.fetch_add(1);
        }
    });
    int torn = 0;
    for (int frame = 0; frame < 2000 && (frame < 200 || writes.load() < 200); ++frame) {
        const std::vector<std::u16string> shownTitle = title.GetTexts();
        const std::vector<std::u16string> shownTime = time.GetTexts();
        if (shownTitle.size() != 1 || (shownTitle[0] != titles[0] && shownTitle[0] != titles[1]))
            ++torn;
        if (shownTime.size() != 1 || (shownTime[0] != lengths[0] && shownTime[0] != lengths[1]))
            ++torn;
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(torn, 0);
    title.SetSong(nullptr);
    time.SetSong(nullptr);
}
