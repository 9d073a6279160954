// A controller's mapped button pressed over and over, as fast as MIDI carries it: every press goes the
// whole way (bytes, the model's mapping, the user-input bus, the deck's sync control and what it reports
// on the status line), and the memory in use stays where it was once the presses have been handled.

#include "tests/midi/midi_test_support.h"

#include <memory>
#include <thread>
#include <vector>

// The sanitizer's allocator keeps its own count (its header does not come with every compiler).
#if defined(__SANITIZE_ADDRESS__)
#define NUVIO_FLOOD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUVIO_FLOOD_ASAN 1
#endif
#endif
#if defined(NUVIO_FLOOD_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <malloc.h>

#include "bus/app_hooks.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "controls/sync_control.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "deck/virtual_player_manager.h"
#include "gui/gui_progress_bar.h"
#include "gui/status_bar.h"
#include "midi/midi_manager.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/null_hooks.h"

using namespace miditest;

namespace {

size_t AllocatedBytes()
{
#if defined(NUVIO_FLOOD_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Notices go to the status line, as in the application.
class StatusLineHooks : public CNullAppHooks {
public:
    bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override
    {
        if (!gStatusBarManager)
            return false;
        gStatusBarManager->AddMessage(text, urgent, uint32_t(minimumMs), uint32_t(maximumMs));
        return true;
    }
};

class TwoDecks : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int index) override
    {
        return index >= 0 && index < 2 ? decks[size_t(index)].get() : nullptr;
    }
    int GetCurrentLoopSlot(int) override { return 0; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    std::unique_ptr<CTurntableDecoder> decks[2] = {std::make_unique<CTurntableDecoder>(),
                                                   std::make_unique<CTurntableDecoder>()};
};

int TwoHardwareDecks() { return 2; }

class MIDIFloodTest : public MIDITest {
protected:
    static constexpr int kSource = 31;
    static constexpr int kDestination = 32;

    void SetUp() override
    {
        MIDITest::SetUp();
        SetAppHooks(&appHooks);
        gStatusBarManager = new CStatusBarManager(&line);
        manager = std::make_unique<CMIDIManager>();
        CMIDIInputManager* input =
            manager->AddModelManagers(kMixTrackProMK2Mode, kSource, kDestination, u"MixTrack Pro II");
        input->LoadMappingText(GetBuiltInMIDIPreset(u"MixTrack Pro II"));
    }
    void TearDown() override
    {
        manager.reset();
        DeliverQueuedMessages();
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        SetAppHooks(nullptr);
        MIDITest::TearDown();
    }
    // `presses` presses and releases of deck A's SYNC from the controller's own thread, with the main
    // thread's passes (posted messages, the status line, the lamps) running in between.
    void Press(int presses)
    {
        constexpr int kBurst = 500;
        for (int done = 0; done < presses; done += kBurst) {
            std::thread midi([&] {
                for (int i = 0; i < kBurst; ++i) {
                    const uint8_t down[] = {0x90, 0x40, 0x7F}, up[] = {0x90, 0x40, 0x00};
                    manager->ReceiveBytes(kSource, down, 3, gNow.load());
                    manager->ReceiveBytes(kSource, up, 3, gNow.load());
                }
            });
            midi.join();
            gNow += 20;
            DeliverQueuedMessages();
            gStatusBarManager->Run();
            gUserIOManager->PublishOutputs();
        }
    }

    StatusLineHooks appHooks;
    CGUIProgressBarWithText line;
    std::unique_ptr<CMIDIManager> manager;
};

TEST_F(MIDIFloodTest, AMappedButtonPressedOverAndOverKeepsNoMemoryPerPress)
{
    // Without tempi the press reports that sync needs them; with them it syncs the two decks.
    for (const bool tempo : {false, true}) {
        SCOPED_TRACE(tempo ? "both decks have a tempo" : "no deck has a tempo");
        CSyncManager sync;
        SineSource source;
        TwoDecks decks;
        for (auto& deck : decks.decks)
            if (tempo)
                deck->SetSource(&source, 44100.0, 600.0, 120.0, 1.0f);
        sync.Update();
        CUserIOSyncControl deckA(kDefaultDecks, 0, &decks, &TwoHardwareDecks);
        CUserIOSyncControl deckB(kDefaultDecks, 1, &decks, &TwoHardwareDecks);

        Press(2000);  // pools and stores warm up
        const size_t before = AllocatedBytes();
        Press(20000);
        const size_t after = AllocatedBytes();
        EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes over 20000 presses";
        EXPECT_LE(gStatusBarManager->GetWaitingCount(), 1);
    }
}

}  // namespace
