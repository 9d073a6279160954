#pragma once
// A real deck manager with songs made by sox, the bus singletons, a hand-driven millisecond clock,
// and hooks whose buttons and analytics the test sets (the controller mode is the bus layer's).

#include "tests/support/null_hooks.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus/app_hooks.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "deck/buffer_reader.h"
#include "deck/deck.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/scratch_dyn_buffer.h"
#include "foundation/clock.h"
#include "formats/wave_info.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/scoped_temp.h"

namespace controlstest {

inline std::atomic<uint32_t> gNow{100000};
inline uint32_t FakeClock() { return gNow.load(); }

class FakeControlsHooks : public CNullControlsHooks {
public:
    // The controller mode a test set goes with the hooks.
    ~FakeControlsHooks() override { SetCurrentControllerMode(ControllerMode::kNone); }
    std::vector<std::pair<std::u16string, bool>> buttons;
    bool shiftKey = false;
    std::vector<std::string> analytics;

    bool GetButtonState(const char16_t* name, bool* on) override
    {
        for (auto& [button, state] : buttons)
            if (button == name) {
                *on = state;
                return true;
            }
        return false;
    }
    bool IsShiftKeyDown() override { return shiftKey; }
    void SendAnalyticsEvent(const char* category, const char* action, const char* label, int value) override
    {
        analytics.push_back(std::string(category) + "|" + action + "|" + label + "|" + std::to_string(value));
    }
    // The deck-view layouts asked for: (pad size, waveform divisor).
    std::vector<std::pair<int, int>> deckViewLayouts;
    void LayOutDeckView(int padSize, int waveformDivisor) override
    {
        deckViewLayouts.emplace_back(padSize, waveformDivisor);
    }
    // The library's loads: each asked load is recorded ("select 1", "next 0", "previous 0") and
    // answered with `loads`.
    std::vector<std::string> libraryLoads;
    bool loads = true;
    bool LoadLibrarySelection(int deck) override
    {
        libraryLoads.push_back("select " + std::to_string(deck));
        return loads;
    }
    bool LoadAdjacentSong(int deck, bool next) override
    {
        libraryLoads.push_back((next ? "next " : "previous ") + std::to_string(deck));
        return loads;
    }
    // The library's other operations, recorded as "area", "sort 15 asc", "prepare", "layout 2".
    std::vector<std::string> library;
    int shownAreas = 0;
    int layoutMode = -1;
    void LibraryNextArea() override { library.push_back("area"); }
    // "repeat up", "repeat down stop"; taken when `libraryShown`.
    bool libraryShown = false;
    bool LibraryScrollRepeat(bool up, bool released) override
    {
        library.push_back(std::string("repeat ") + (up ? "up" : "down") + (released ? " stop" : ""));
        return libraryShown;
    }
    void LibrarySortBy(int field, bool ascending) override
    {
        library.push_back("sort " + std::to_string(field) + (ascending ? " asc" : ""));
    }
    // The active track list's columns, as LibraryColumns reports them; none: no track list.
    std::vector<int> columns;
    bool hasList = false;
    int LibraryColumns(int* fields, int capacity) override
    {
        if (!hasList)
            return -1;
        int n = 0;
        for (int field : columns)
            if (n < capacity)
                fields[n++] = field;
        return n;
    }
    void HandleShortcutKey(int keyCode) override { library.push_back("shortcut " + std::to_string(keyCode)); }
    void LibraryPushIntoList() override { library.push_back("push into list"); }
    void LibraryAddToPrepare() override { library.push_back("prepare"); }
    void LibrarySetLayoutMode(int mode) override { library.push_back("layout " + std::to_string(mode)); }
    // "starts Ab" for a type-ahead selection; found when `startsFound`.
    bool startsFound = true;
    bool LibrarySelectStartingWith(const char16_t* text) override
    {
        std::string ascii = "starts ";
        for (const char16_t* c = text; c != nullptr && *c != 0; ++c)
            ascii.push_back(char(*c));
        library.push_back(ascii);
        return startsFound;
    }
    int LibraryShownAreas() override { return shownAreas; }
    int LibraryLayoutMode() override { return layoutMode; }
    bool recording = false;
    int sortColumn = -1;
    int LibrarySortColumn() override { return sortColumn; }
    bool IsMixRecording() override { return recording; }
};

// The decks' questions (a connected controller, GetCurrentControllerMode, makes the decks 0/2 and
// 1/3 layer partners).
class FakeDeckHooks : public CNullDeckHooks {
public:
    ~FakeDeckHooks() override { SetCurrentControllerMode(ControllerMode::kNone); }
};

class AppMessages : public CMessageReceiver {
public:
    std::vector<int> seen;
    bool Receive(int message, intptr_t, void*) override
    {
        seen.push_back(message);
        return false;
    }
    int Count(int message) const
    {
        int n = 0;
        for (int m : seen)
            n += m == message;
        return n;
    }
};

constexpr double kRate = 44100.0;

class DeckFixture : public testing::Test {
protected:
    void SetUp() override
    {
        nuvio_test::CreateBusSingletons();
        SetMillisecondSource(FakeClock);
        SetDeckHooks(&deckHooks);
        SetControlsHooks(&hooks);
        gDeckManager = new CDeckManager(kDefaultDecks);
    }
    void TearDown() override
    {
        delete gDeckManager;
        gDeckManager = nullptr;
        for (CSongInfo* song : songs)
            song->Release();
        SetControlsHooks(nullptr);
        SetDeckHooks(nullptr);
        SetMillisecondSource(nullptr);
        nuvio_test::DeleteBusSingletons();
    }

    // A tone of `seconds` made by sox, loaded onto `deck`, its first second in the cache.
    CWaveInfo* Load(int deck, double seconds = 4.0)
    {
        const std::string path = (temp.Path() / ("t" + std::to_string(songs.size()) + ".wav")).string();
        const std::string command = "sox -n -r 44100 -c 1 -b 16 " + path + " synth " + std::to_string(seconds) +
                                    " sine 440 gain -6 >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "sox is needed";
        std::u16string wide(path.begin(), path.end());
        auto* song = new CWaveInfo(0, wide.c_str(), false);
        song->AddRef();
        songs.push_back(song);
        EXPECT_TRUE(gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false));
        WaitForAudio(deck, 0.0, std::min(seconds, 2.0));
        return song;
    }
    void WaitForAudio(int deck, double from, double to)
    {
        CScratchDynBuffer* cache = gDeckManager->GetDeck(deck)->GetBlockCache();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const int32_t fpb = cache->GetFramesPerBlock();
            bool all = fpb > 0;
            for (int32_t f = int32_t(from * kRate); all && f < int32_t(to * kRate); f += fpb / 2)
                all = cache->IsPresent(f / fpb);
            if (all || std::chrono::steady_clock::now() > deadline)
                break;
            if (CBufferReader* reader = gDeckManager->GetDeck(deck)->GetReader())
                reader->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    CDeckTurntableDecoder* Decoder(int deck) { return gDeckManager->GetDeckDecoder(deck); }
    // Renders `seconds` of the deck in 32-frame blocks, as the audio thread does.
    void Render(int deck, double seconds)
    {
        float out[64];
        for (int n = std::max(1, int(seconds * kRate / 32.0)); n > 0; --n)
            Decoder(deck)->Render(out, 32);
    }
    bool Press(int event, int deck, int value = 1) { return SendUserIOInt(event, deck, value, kDefaultDecks, false); }
    bool SendFloat(int event, int deck, float value)
    {
        return SendUserIOMessage(event, NewUserIOFloatMessage(event, kDefaultDecks, deck, value, 0));
    }

    nuvio_test::ScopedTempFolder temp{"nuvio-controls"};
    FakeControlsHooks hooks;
    FakeDeckHooks deckHooks;
    std::vector<CSongInfo*> songs;
};

}  // namespace controlstest
