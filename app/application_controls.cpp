#include "app/application_controls.h"

#include "app/scratch.h"
#include "app/startup.h"
#include "app/startup_services.h"
#include "platform/key_map.h"
#include "platform/window.h"

int CApplicationControlsHooks::GetControllerMode()
{
    return gScratch != nullptr ? gScratch->GetControllerMode() : -1;
}

bool CApplicationControlsHooks::GetButtonState(const char* name, bool* on)
{
    return gScratch != nullptr && gScratch->FindButtonState(name, on);
}

bool CApplicationControlsHooks::IsShiftKeyDown()
{
    return (PlatformGetModifiers() & kMacShiftKeyBit) != 0;
}

void CApplicationControlsHooks::SendAnalyticsEvent(const char* category, const char* action, const char* label,
                                                   int value)
{
    if (gAnalytics != nullptr)
        gAnalytics->SendEvent(category, action, label, value);
}
