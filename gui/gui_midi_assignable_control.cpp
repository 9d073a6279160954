/*
 * Holds the MIDI-learn state shared by bindable widgets: five flags, one per modifier slot, plus
 * the settings read from layout attributes. Construction and destruction announce the widget by
 * message. AssignedSlot maps modifiers to a flag for both setting and querying, and changes to the
 * flags are posted as messages. Learning itself is handed to the GUI hooks.
 */
#include "gui/gui_midi_assignable_control.h"

#include "bus/message_dispatcher.h"
#include "gui/gui_hooks.h"

#include <string_view>

CGUIMIDIAssignableControl::CGUIMIDIAssignableControl()
{
    // The derived class is not built yet at this point, so a receiver may note the pointer but
    // must not call the pure virtual MIDIInput through it.
    SendAppMessage(kRegisterGUIMIDIAssignableControl, reinterpret_cast<intptr_t>(this), this);
}

CGUIMIDIAssignableControl::~CGUIMIDIAssignableControl()
{
    SendAppMessage(kDeregisterGUIMIDIAssignableControl, reinterpret_cast<intptr_t>(this), this);
}

bool CGUIMIDIAssignableControl::AcceptsMIDITypeWithModifiers(uint32_t kind, uint32_t modifiers)
{
    // Any modifiers must include Control. Kind 9 is taken only with modifiers, so 9 with none
    // fails and 9 with Control passes; 11 and 14 pass either way.
    if (modifiers && !(modifiers & kModControl))
        return false;
    if (kind == 9)
        return modifiers != 0;
    return kind == 11 || kind == 14;
}

bool CGUIMIDIAssignableControl::FindAssignableAt(const GUIPoint* point, CGUIMIDIAssignableControl** out, bool needShown)
{
    if (!point || !HitTest(point))
        return false;
    if (needShown && (!IsVisible() || !IsAttached()))
        return false;
    // Written only on a hit, so after false the caller's pointer is unchanged.
    if (out)
        *out = this;
    return true;
}

int CGUIMIDIAssignableControl::AssignedSlot(uint32_t modifiers)
{
    const bool control = modifiers & kModControl, option = modifiers & kModOption;
    // The pair is tested before the single keys, or Control with Option would fall into slot 1.
    // Shift counts only without those two: Control with Shift is still slot 1.
    if (control && option)
        return 2;
    if (control)
        return 1;
    if (option)
        return 3;
    if (modifiers & kModShift)
        return 4;
    return 0;
}

void CGUIMIDIAssignableControl::SetAssigned(bool value, uint32_t modifiers)
{
    m_assigned[AssignedSlot(modifiers)] = value;
    // The message describes the whole control, not the slot: clearing slot 1 while slot 3 is set
    // still posts the assigned message.
    PostAppMessage(IsAssigned() ? kAssignedControlToMIDIInput : kUnassignedControlFromMIDIInput,
                   reinterpret_cast<intptr_t>(this), this);
}

bool CGUIMIDIAssignableControl::IsAssigned() const
{
    for (bool assigned : m_assigned)
        if (assigned)
            return true;
    return false;
}

bool CGUIMIDIAssignableControl::IsAssigned(uint32_t modifiers) const { return m_assigned[AssignedSlot(modifiers)]; }

void CGUIMIDIAssignableControl::ClearAssigned()
{
    for (bool& assigned : m_assigned)
        assigned = false;
    PostAppMessage(kUnassignedControlFromMIDIInput, reinterpret_cast<intptr_t>(this), this);
}

void CGUIMIDIAssignableControl::BeginLearn(uint32_t modifiers)
{
    if (m_midiAssign && GetGUIHooks().HasMIDIManager())
        GetGUIHooks().LearnControl(this, modifiers);
}

void CGUIMIDIAssignableControl::SetMidiForward(const char16_t* name)
{
    // Keeps null apart from an empty name, since GetMidiForward returns null only for the former.
    m_hasForward = name != nullptr;
    m_midiForward = name ? name : u"";
}

void CGUIMIDIAssignableControl::SendControlMessage(uint32_t modifiers, int32_t value)
{
    if (m_threadSafe)
        SendEvent(modifiers, value);
    else
        PostEvent(modifiers, value);
}

void CGUIMIDIAssignableControl::ParseAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    for (int i = 0; i < count; ++i) {
        if (!names[i])
            continue;
        const std::u16string_view name(names[i]);
        const char16_t* value = values[i] ? values[i] : u"";
        if (name == u"midi_assign") {
            m_midiAssign = AttributeIsTrue(value);
            // Set afresh for each "midi_assign" value, so any value other than "ignore" clears it.
            m_midiIgnore = std::u16string_view(value) == u"ignore";
        } else if (name == u"midi_forward") {
            SetMidiForward(value);
        } else if (name == u"thread_safe") {
            m_threadSafe = AttributeIsTrue(value);
        }
    }
}
