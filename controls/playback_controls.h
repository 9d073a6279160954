#pragma once
// CUserIOPlaybackControls: the transport of every deck of one deck set: play and pause, cue with
// preview, cue stutter, censor, reverse, rewind and fast forward, whole-track repeat, jump to start
// and the needle-search strip; and the transport lights (play, pause, cue, censor, reverse, fader
// start). One instance serves all decks of its set and always acts on the deck a message names.
//
// Two controller rules live here: the Vestax VCI-300 option that lets play and cue work only with
// Shift held, and the Pioneer DDJ-S1's needle-search strip, which seeks, respects the
// lock-playing-deck option and, with Shift held, drives the library's alphabet jump.
//
// Thread: Handle runs on the sender's thread (main or MIDI); GetOutput on the main thread. The only
// state of its own (the Shift flags and the strip's last value) is atomic.

#include <atomic>

#include "bus/user_output.h"
#include "deck/deck_component.h"

class CAlphabetJump;
class CTurntableDecoder;

class CUserIOPlaybackControls : public CDeckUserIOReceiver, public CUserOutputController {
public:
    // Registers the events and outputs for every deck of `deckSet`.
    CUserIOPlaybackControls(int deckSet, CVirtualPlayerManager* provider);
    // Unregisters everything; no event reaches the control afterwards.
    ~CUserIOPlaybackControls() override;
    CUserIOPlaybackControls(const CUserIOPlaybackControls&) = delete;
    CUserIOPlaybackControls& operator=(const CUserIOPlaybackControls&) = delete;

    // Returns: true when the event was consumed.
    bool Handle(int event, UserIO_MessageData* record) override;
    // The int value of one transport light of `deck`; null for ids this control does not publish.
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    float GetLastStripValue() const { return m_lastStripValue.load(std::memory_order_relaxed); }

private:
    // The VCI-300 play/cue-with-Shift option. Returns: false (and tells the status bar) when the
    // action is refused.
    bool CheckVCIShiftOption(int deck, CTurntableDecoder* decoder);
    bool HandleCue(int deck, CTurntableDecoder* decoder, bool pressed);
    bool HandleNeedleStrip(const UserIO_MessageData* record, CTurntableDecoder* decoder);
    // Stopped (or at velocity 0) and not turning faster than 0.1.
    static bool IsStill(CTurntableDecoder* decoder);
    bool IsShiftHeld(int deck) const;

    static constexpr int kShiftDecks = 4;
    std::atomic<bool> m_shiftHeld[kShiftDecks] = {};
    std::atomic<float> m_lastStripValue{0.0f};
    CAlphabetJump* m_alphabetJump;
};
