#pragma once
// CUserIOSongLoadController: loading, ejecting and stepping tracks on a deck from a controller. Load
// takes the library's selection; previous and next behave like a CD player (previous within the first
// second, or in reverse play, goes to the previous track, later it goes back to the start); instant
// double copies the deck the other controller side drives; continuous mode plays the next track when
// one ends. The load light glows brighter for a second after a load.
//
// Thread: Handle on the main thread (the library lives there); GetOutput on the main thread.

#include <atomic>
#include <cstdint>

#include "bus/user_output.h"
#include "deck/deck_component.h"

class CUserIOSongLoadController : public CDeckUserIOReceiver, public CUserOutputController {
public:
    static constexpr int kDecks = 4;
    static constexpr double kRestartWithinMs = 1000.0;
    static constexpr uint32_t kLoadLightMs = 1000;

    CUserIOSongLoadController(int deckSet, CVirtualPlayerManager* provider);
    ~CUserIOSongLoadController() override;
    CUserIOSongLoadController(const CUserIOSongLoadController&) = delete;
    CUserIOSongLoadController& operator=(const CUserIOSongLoadController&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

private:
    void StepTrack(int deck, bool next);
    bool IsLocked(int deck) const;
    bool IsHeld(int event, int deck) const;

    std::atomic<uint32_t> m_loadTick[kDecks] = {};
};
