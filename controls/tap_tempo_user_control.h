#pragma once
// CUserIOTapTempoControl: sets a deck's BPM from taps. The first tap arms, the second starts the
// timing; each interval is folded into a one-octave range chosen from the first interval, the last
// ten folded tempos are averaged and divided by the deck's playback speed, so the result is the
// song's own tempo. Once three intervals are measured the tempo is written into the song five beats
// after the last tap (or at once by the set button). Half and double correct octave errors. One deck
// at a time is the tap deck; the keyboard's tap keys go to it.
//
// Thread: Handle runs on the sender's thread; GetOutput, Receive and the commit task on the main
// thread. The tap state they share and the tap deck (process-wide) are atomics.

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "foundation/task.h"

class CUserIOTapTempoControl : public CUserOutputController,
                               public CDeckUserIOReceiver,
                               public CTask,
                               public CMessageReceiver {
public:
    static constexpr int kRingSize = 10;

    CUserIOTapTempoControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIOTapTempoControl() override;
    CUserIOTapTempoControl(const CUserIOTapTempoControl&) = delete;
    CUserIOTapTempoControl& operator=(const CUserIOTapTempoControl&) = delete;

    // Never consumes an event.
    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    bool HandleEvent(int event, UserIO_MessageData* record);
    // kChangedSongDeck of this deck ends the measurement.
    bool Receive(int message, intptr_t value, void* sender) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    bool IsFloatOutput(int outputId) override { return outputId == kTapTempoBPMOutput; }

    // The automatic commit five beats after the last tap.
    float GetPriority(uint32_t now) override;
    void Run() override;

    // The deck being tapped, -1 for none.
    static int GetTapTempoDeck();
    static bool IsTapTempoActive() { return GetTapTempoDeck() >= 0; }

    // 0 idle, 1 armed, 2 timing, 3 tempo known, 4 tempo known and commit pending.
    int GetState() const { return m_state; }
    double GetTappedBPM() const { return m_tappedBPM; }

private:
    static constexpr int kTapTempoBPMOutput = 91;

    void Tap();
    void CommitTempo();
    void Octave(bool up);
    void ForgetTempo();

    // Shared with the main thread (outputs, the commit task, a new song): atomics.
    std::atomic<int> m_state{0};
    std::atomic<int> m_averaged{0};
    std::atomic<uint32_t> m_lastTimedTap{0};
    std::atomic<double> m_tappedBPM{0.0};
    std::atomic<double> m_octaveBPM{0.0};
    std::atomic<bool> m_lastPressed{false};
    // The handler's own.
    int m_ringIndex = 0;
    uint32_t m_lastTap = 0;
    float m_ring[kRingSize] = {};
    double m_interval = 0.0;
    double m_longest = 0.0;
    double m_shortest = 0.0;
    int m_tapCount = 0;
    bool m_autoCommit = true;
};
