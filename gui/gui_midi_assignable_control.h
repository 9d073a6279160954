#pragma once
// CGUIMIDIAssignableControl: the base of every widget a user can bind to a controller by MIDI learn. It
// keeps per modifier combination whether a learned input exists, says which MIDI kinds and modifiers
// it accepts, reads "midi_assign", "midi_forward" and "thread_safe", and sends its message at once
// (thread safe) or posted to the main thread.
// Thread: main thread, except MIDIInput and SendControlMessage of thread-safe controls (MIDI thread).

#include "gui/gui_task_element.h"
#include "gui/midi_out_capable_control.h"

#include <string>

struct MIDIMessageRecord;

class CGUIMIDIAssignableControl : public CGUITaskElement, public CMIDIOutCapableControl {
public:
    // Registers with the MIDI-learn overlay (kRegisterGUIMIDIAssignableControl, sent).
    CGUIMIDIAssignableControl();
    // Deregisters (kDeregisterGUIMIDIAssignableControl, sent).
    ~CGUIMIDIAssignableControl() override;

    virtual void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) = 0;
    virtual void MIDIStep(int32_t direction, uint32_t steps) {}
    virtual bool AcceptsMIDIType(uint32_t kind) { return kind == 9 || kind == 11 || kind == 14; }
    virtual bool AcceptsMIDITypeWithModifiers(uint32_t kind, uint32_t modifiers);
    virtual bool AcceptsModifiers(uint32_t modifiers) { return modifiers == 0 || (modifiers & kModControl); }
    virtual bool FindAssignableAt(const GUIPoint* point, CGUIMIDIAssignableControl** out, bool needShown);
    virtual CBigRect GetHighlightRect() { return m_bounds; }

    void SetAssigned(bool value, uint32_t modifiers);
    bool IsAssigned() const;
    bool IsAssigned(uint32_t modifiers) const;
    void ClearAssigned();
    void BeginLearn(uint32_t modifiers);
    void SetMidiAssign(bool assign) { m_midiAssign = assign; }
    // Whether MIDI learn may bind it ("midi_assign" on, the default).
    bool IsLearnable() const { return m_midiAssign; }
    bool GetMidiIgnore() const { return m_midiIgnore; }
    void SetMidiForward(const char16_t* name);
    const char16_t* GetMidiForward() const { return m_hasForward ? m_midiForward.c_str() : nullptr; }
    void SetThreadSafe(bool threadSafe) { m_threadSafe = threadSafe; }
    bool IsThreadSafe() const { return m_threadSafe; }
    void SendControlMessage(uint32_t modifiers, int32_t value);
    // "midi_assign", "midi_forward", "thread_safe"; does not call the element's SetAttributes.
    void ParseAttributes(int count, const char16_t* const* names, const char16_t* const* values);

    uint32_t GetAcceptedKinds() const { return m_acceptedKinds; }
    uint32_t GetAcceptedModifiers() const { return m_acceptedModifiers; }
    float GetMIDIStepSize() const { return m_midiStepSize; }

protected:
    static int AssignedSlot(uint32_t modifiers);

    std::u16string m_midiForward;
    bool m_hasForward = false;
    uint32_t m_acceptedKinds = 0;
    uint32_t m_acceptedModifiers = 0x1A00;
    bool m_midiAssign = true;
    bool m_midiIgnore = false;
    bool m_stateA = false;
    bool m_stateB = false;
    bool m_assigned[5] = {};
    bool m_threadSafe = false;
    float m_midiStepSize = 0.0f;
};
