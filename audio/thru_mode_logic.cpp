/*
 * Combines an enable switch and four channel states into one on/off result and announces its
 * changes. SetEnabled and SetChannelState re-evaluate at once, while StoreChannelState takes
 * effect at the next evaluation. The channel states start at 4, so enabling alone turns the result
 * on until some channel reports less than 2.
 */
#include "audio/thru_mode_logic.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"

void CThruModeFXLogic::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    Evaluate();
}

void CThruModeFXLogic::SetChannelState(int state, int channel)
{
    if (channel >= 0 && channel < kChannels)
        m_channelState[channel] = state;
    Evaluate();
}

void CThruModeFXLogic::StoreChannelState(int channel, int state)
{
    if (channel >= 0 && channel < kChannels)
        m_channelState[channel] = state;
}

bool CThruModeFXLogic::AnyChannelBelowThru() const
{
    for (int state : m_channelState)
        if (state < kThruState)
            return true;
    return false;
}

void CThruModeFXLogic::ForceOn()
{
    SendThruMute(true);
    SendThruMode(true);
}

void CThruModeFXLogic::ForceOff()
{
    SendThruMute(false);
    SendThruMode(false);
}

void CThruModeFXLogic::SendThruMute(bool on) { SendUserIOInt(kThruMute, 0, on ? 127 : 0, 0, false); }

void CThruModeFXLogic::SendThruMode(bool on) { SendAppMessage(kChangePioneerThruMode, on ? 1 : 0, this); }

void CThruModeFXLogic::Evaluate()
{
    m_previous = m_active;
    m_active = m_enabled && !AnyChannelBelowThru();
    // Only a change is sent, so repeated channel reports cause no repeated messages.
    if (m_active == m_previous)
        return;
    SendThruMute(m_active);
    SendThruMode(m_active);
}
