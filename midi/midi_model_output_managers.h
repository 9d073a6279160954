#pragma once
// Output managers of the models that need more than the mapping's lamps: their own start-up and
// shut-down messages, extra application messages, a display manager or another message budget.
//
// CMIDIOutputManagerHCX: the Denon HCX — an HC4500 display, its pitch-range button cycling the
// on-screen velocity sliders through ±8, ±16 and ±25 %, controller 74 = 60 on both deck channels at
// start. CMIDIOutputManagerTwitch: the Novation Twitch — controller 0 = 1 on channel 8 at start (its
// advanced mode), 0 at stop, and the touch-strip clear message. CMIDIOutputManagerAHDX: the Xone:DX —
// a 2 ms output interval, 20 messages per flush and its start-up system-exclusive message. (Their
// firmware exchanges are not built: they can damage hardware.)
// Thread: Receive on the main thread; Start and Stop where the MIDI manager starts and stops output.

#include "midi/midi_output_manager.h"

#include <atomic>

class CMIDIOutputManagerHCX : public CMIDIOutputManager {
public:
    // `unit`: the HC4500 unit number (unknown, 0 or less, counts as the first).
    CMIDIOutputManagerHCX(int deviceId, const char16_t* deviceName, int unit);
    ~CMIDIOutputManagerHCX() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void Start() override;
    // The range the pitch-range button last chose for deck 0 (A) or 1 (B).
    double GetVelocityRange(int deck) const { return m_range[deck].load(); }

private:
    int m_base;
    std::atomic<double> m_range[2];
};

class CMIDIOutputManagerTwitch : public CMIDIOutputManager {
public:
    CMIDIOutputManagerTwitch(int deviceId, const char16_t* deviceName);
    ~CMIDIOutputManagerTwitch() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void Start() override;
    void Stop() override;
};

class CMIDIOutputManagerAHDX : public CMIDIOutputManager {
public:
    CMIDIOutputManagerAHDX(int deviceId, const char16_t* deviceName);
    void Start() override;
};
