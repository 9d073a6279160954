#include "app/startup_services.h"

#include "bus/app_message_ids.h"
#include "app/drop_and_power.h"
#include "app/service_log.h"
#include "foundation/drawing.h"

#include <cstdio>
#include <cstring>

CStandInService::CStandInService(const char* name) : m_name(name) { NoteService(m_name, true); }

CStandInService::~CStandInService() { NoteService(m_name, false); }

void CAnalytics::Start(const std::string&, const std::string&, const std::string&, const std::string& trackingId,
                       bool optedOut)
{
    m_started = true;
    m_trackingId = trackingId;
    m_optedOut = optedOut;
}

void CAnalytics::SendEvent(const std::string& category, const std::string& action, const std::string& label, int value)
{
    if (!m_started || m_optedOut)
        return;
    m_hits.push_back(category + "/" + action + "/" + label + "/" + std::to_string(value));
}

bool CAnalytics::Dispatch()
{
    const bool any = !m_hits.empty();
    // Without a tracking id nothing leaves the machine.
    m_hits.clear();
    return any && !m_trackingId.empty();
}

void CAnalytics::Stop()
{
    m_started = false;
    m_hits.clear();
}
