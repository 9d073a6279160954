#pragma once
// Services noted in the service log at creation and deletion: the instant doubles and sample player
// managers, and the usage analytics (which keeps what it is given and sends nothing).
// Thread: main.

#include "bus/base_manager.h"
#include "deck/instant_doubles_manager.h"
#include "deck/sample_player.h"
#include "foundation/big_rect.h"
#include "foundation/task.h"
#include "foundation/threaded_task.h"
#include "foundation/wide_string.h"
#include "gui/gui_dragon_drop.h"

#include <cstdint>
#include <string>
#include <vector>

class CStandInService {
public:
    explicit CStandInService(const char* name);
    virtual ~CStandInService();
    CStandInService(const CStandInService&) = delete;
    CStandInService& operator=(const CStandInService&) = delete;

private:
    const char* m_name;
};

// The instant doubles manager, noted in the service log.
class CLoggedInstantDoublesManager : public CInstantDoublesManager, public CStandInService {
public:
    CLoggedInstantDoublesManager() : CStandInService("CInstantDoublesManager") {}
};

// The sample player manager (it registers itself at index 3 of the manager registry), noted in the
// service log like the others.
class CLoggedSamplePlayerManager : public CSamplePlayerManager, public CStandInService {
public:
    CLoggedSamplePlayerManager() : CStandInService("CSamplePlayerManager") {}
};

// Usage analytics: keeps what it was started with and the hits it was given; it sends nothing
// (no tracking id is built in).
class CAnalytics : public CStandInService {
public:
    CAnalytics() : CStandInService("CAnalytics") {}
    void Start(const std::string& product, const std::string& version, const std::string& dataFolder,
               const std::string& trackingId, bool optedOut);
    void SendEvent(const std::string& category, const std::string& action, const std::string& label, int value);
    // Returns: whether there were hits to send (never sent without a tracking id).
    bool Dispatch();
    void Stop();
    bool IsStarted() const { return m_started; }
    bool IsOptedOut() const { return m_optedOut; }

private:
    bool m_started = false;
    bool m_optedOut = true;
    std::string m_trackingId;
    std::vector<std::string> m_hits;
};
