/*
 * Parses the help text into records, builds the whole list of tool tips from them and then hands
 * it to the manager in one step, so a failed parse never leaves a half-filled set.
 */
#include "app/help_tool_tips.h"

#include "gui/help_file.h"
#include "gui/tool_tips.h"

#include <memory>
#include <vector>

bool LoadToolTipHelp(CToolTipManager* manager, const char* helpText)
{
    std::vector<HelpFileToolTip> help;
    if (!manager || !helpText || !LoadToolTipsFromText(helpText, &help) || help.empty())
        return false;
    std::vector<std::unique_ptr<CToolTipInfo>> tips;
    for (const HelpFileToolTip& entry : help) {
        auto tip = std::make_unique<CToolTipInfo>(entry.name.c_str());
        // Negative means no width was given; an explicit 0 stays 0.
        tip->SetWidth(entry.width >= 0 ? entry.width : 200);
        for (const HelpFileItem& item : entry.items)
            tip->AddLine(item.text.c_str(), item.bold);
        tips.push_back(std::move(tip));
    }
    manager->Reload(std::move(tips));
    return true;
}
