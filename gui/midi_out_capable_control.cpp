/*
 * Stores the state before it posts, so whoever handles the message reads this state or a later
 * one.
 */
#include "gui/midi_out_capable_control.h"

#include "bus/message_dispatcher.h"
#include "gui/gui_hooks.h"

void CMIDIOutCapableControl::SetOutputState(int state)
{
    m_outputState.store(state, std::memory_order_relaxed);
    if (IsOutputMapped() && GetGUIHooks().HasMIDIManager())
        PostAppMessage(kMIDIOutCapableControlChanged, reinterpret_cast<intptr_t>(this), this);
}
