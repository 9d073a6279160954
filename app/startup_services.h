#pragma once
// The instant doubles and sample player managers, noted in the service log at creation and deletion.
// Thread: main.

#include "bus/base_manager.h"
#include "deck/instant_doubles_manager.h"
#include "deck/sample_player.h"
#include "foundation/big_rect.h"
#include "foundation/task.h"
#include "foundation/threaded_task.h"
#include "foundation/wide_string.h"
#include "gui/gui_dragon_drop.h"
#include "online/analytics.h"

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
