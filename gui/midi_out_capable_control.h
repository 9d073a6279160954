#pragma once
// CMIDIOutCapableControl: the mixin that lets a widget (or another object) be shown on a controller's
// LEDs. The object says which output state it is in; once an output map is bound to it, each change is
// announced with one posted kMIDIOutCapableControlChanged for the output managers.
// Thread: SetOutputState from any thread (the state is atomic; only the last state written before the
// message is delivered counts); binding on the main thread.

#include <atomic>
#include <cstdint>

enum MIDIOutputState : int {
    kMIDIOutOn = 0,
    kMIDIOutOff = 1,
    kMIDIOutFlashing = 2,
    kMIDIOutDim = 3,
    kMIDIOutCCValue = 4,
    kMIDIOutCCIntValue = 5,
    kMIDIOutMultiValue = 6,
};

class CMIDIOutCapableControl {
public:
    CMIDIOutCapableControl() = default;
    virtual ~CMIDIOutCapableControl() = default;

    // Called with true when an output map is bound to the object.
    virtual void OnOutputMapped(bool mapped) {}
    // The value 0..127 of LED `index` of `count` (0, 0: the single value of a value output).
    virtual uint8_t GetOutputValue(int index, int count) { return 0; }

    void SetOutputMapped(bool mapped) { m_mapped.store(mapped, std::memory_order_relaxed); }
    bool IsOutputMapped() const { return m_mapped.load(std::memory_order_relaxed); }
    // Stores the state; when mapped and a MIDI manager exists, posts kMIDIOutCapableControlChanged
    // (value and sender: this object), also for an unchanged state.
    void SetOutputState(int state);
    int GetOutputState() const { return m_outputState.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_mapped{false};
    std::atomic<int> m_outputState{kMIDIOutOff};
};
