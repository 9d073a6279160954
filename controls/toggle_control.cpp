/*
 * Flips a stored switch on each press; releases and nulls leave it.
 */
#include "controls/toggle_control.h"

#include "bus/userio_message_data.h"

bool CUserIOToggleControl::Toggle(const UserIO_MessageData* record)
{
    if (record != nullptr && record->GetBool())
        m_state = !m_state;
    return m_state;
}
