#pragma once
// CUserIOLoopingController: the loop buttons of one deck. Manual loops (in, out, reloop, exit), auto
// loops of a length in beats (halving and doubling keep 1 to 8 beats; the specific-size pads set any
// length), shifting, locking and clearing, stepping through and saving the song's saved-loop slots,
// and a loop edit mode for four-pad loop sections. It publishes every loop light, with the blink
// rhythms that tell a loop being set (600 ms, lit 300, steady after 2 s) from one engaged or being
// adjusted (500 ms, lit 250). The loop itself lives in the deck's player.
//
// Thread: Handle runs on the sender's thread; GetOutput and Receive on the main thread. The fields
// are atomics written by one handler at a time.

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"

class CUserIOLoopingController : public CUserOutputController, public CDeckUserIOReceiver, public CMessageReceiver {
public:
    static constexpr double kDefaultAutoLoopBeats = 4.0;
    static constexpr uint32_t kSetBlinkPeriod = 600, kSetBlinkOn = 300, kSetSteadyAfter = 2000;
    static constexpr uint32_t kEngagedBlinkPeriod = 500, kEngagedBlinkOn = 250;
    static constexpr int kNoSlot = 9;

    CUserIOLoopingController(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIOLoopingController() override;
    CUserIOLoopingController(const CUserIOLoopingController&) = delete;
    CUserIOLoopingController& operator=(const CUserIOLoopingController&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    bool HandleEvent(int event, UserIO_MessageData* record);
    // kUnifiedCuesAndLoopsMode sets whether saving a loop links it to a cue pad.
    bool Receive(int message, intptr_t value, void* sender) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    bool IsFloatOutput(int outputId) override;

    double GetAutoLoopBeats() const { return m_autoLoopBeats.load(); }
    bool IsEditMode() const { return m_editMode.load(); }

    // The saved-loop slot that next/previous step to from `current` (9 = none selected).
    static int NextSlot(int current) { return current >= 9 ? 0 : current + 1; }
    static int PreviousSlot(int current) { return current <= 0 ? 9 : current - 1; }
    // The blink phase at tick `now`: lit while now modulo `period` is below `on`.
    static bool Blink(uint32_t now, uint32_t period, uint32_t on) { return now % period < on; }

private:
    int CurrentSlot(int deck) const;
    void SelectSlot(int deck, int slot);
    void AutoLoopEnable(int deck);
    // `up`: double, else halve. `clampLength`: the length is kept within 1..8 (else it stays when it would leave).
    void ScaleLoop(int deck, bool up, bool clampLength, bool lengthAlways);
    void SaveLoop(int deck);
    bool IsHeld(int event, int deck) const;
    int LoopInLight(int deck) const;
    int LoopOutLight(int deck) const;

    std::atomic<double> m_autoLoopBeats{kDefaultAutoLoopBeats};
    std::atomic<bool> m_reloopHeld{false};
    std::atomic<bool> m_incrementHeld{false};
    std::atomic<bool> m_editMode{false};
    std::atomic<bool> m_unified{false};
    std::atomic<uint32_t> m_lastLoopIn{0};
};
