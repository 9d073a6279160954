#pragma once
// CUserIOPlatterController: one deck's jog wheel. Three wheel modes: scratch (touching the wheel
// grabs the record), nudge (the wheel bends the speed while playing) and scrub (the wheel moves the
// play position four times as far). A stopped deck is always grabbed, never nudged. Wrapping wheels
// report an absolute position that is turned into steps; wheels without touch sensing scratch while
// the scratch-nudge mode is on and let go 100 ms after they stop. The shuttle moves 25 s per
// revolution in batches; with a loop point being adjusted one revolution moves it by 200 ms.
// A touch strip's functions land here too: its jog nudges the deck, its scratch function grabs the
// record while touched, its needle drop jumps to a place in the song and its seek moves by seconds.
//
// Thread: Handle runs on the sender's thread (usually MIDI); the idle task and GetOutput on the main
// thread. The flags are atomics; the deck operations take the deck's own locks.

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "foundation/task.h"

class CUserIOPlatterController : public CDeckUserIOReceiver,
                                 public CUserOutputController,
                                 public CMessageReceiver,
                                 public CTask {
public:
    static constexpr int kDefaultResolution = 5000;
    static constexpr uint32_t kIdleEndMs = 100;
    static constexpr uint32_t kShuttleStepMs = 101;
    static constexpr double kShuttleSecondsPerRevolution = 25.0;
    static constexpr double kLoopAdjustMsPerRevolution = 200.0;
    static constexpr double kScrubFactor = 4.0;

    CUserIOPlatterController(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIOPlatterController() override;
    CUserIOPlatterController(const CUserIOPlatterController&) = delete;
    CUserIOPlatterController& operator=(const CUserIOPlatterController&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    // kConnectedMode: a newly connected controller resets the state and brings its jog resolution.
    bool Receive(int message, intptr_t value, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;

    // The signed steps of a wrapping wheel going from `last` to `value` with `range` (the message's
    // divisor); `last` -1 gives 0.
    static int WrapSteps(int last, int value, int range);

    int GetWheelMode() const { return m_wheelMode.load(); }
    int GetResolution() const { return m_resolution.load(); }

private:
    void ResetState();
    void UpdateMode();
    void MoveRelative(double steps);
    void Zevariz(double revolutions);
    void Touch(bool touched);
    void Shuttle(int steps);
    void StripTouch(bool touched);
    void StripDrop(float fraction);

    std::atomic<int> m_lastWrap{-1};
    std::atomic<uint32_t> m_lastMove{0};
    std::atomic<bool> m_scratching{false};
    std::atomic<bool> m_touched{false};
    std::atomic<bool> m_scrubMode{false};
    std::atomic<bool> m_scratchOff{false};
    std::atomic<int> m_resolution{kDefaultResolution};
    std::atomic<int> m_wheelMode{0};
    std::atomic<double> m_shuttle{0.0};
    std::atomic<uint32_t> m_lastShuttle{0};
};
