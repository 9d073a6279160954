#include "app/application_controls.h"

#include <memory>

#include "app/scratch.h"
#include "app/startup.h"
#include "app/startup_services.h"
#include "audio/standalone_player.h"
#include "controls/supported_controllers.h"
#include "foundation/wide_string.h"
#include "platform/key_map.h"
#include "platform/window.h"

int CApplicationControlsHooks::GetControllerMode() { return gScratch != nullptr ? gScratch->GetControllerMode() : -1; }

bool CApplicationControlsHooks::GetButtonState(const char* name, bool* on)
{
    return gScratch != nullptr && gScratch->FindButtonState(name, on);
}

bool CApplicationControlsHooks::IsShiftKeyDown() { return (PlatformGetModifiers() & kMacShiftKeyBit) != 0; }

void CApplicationControlsHooks::SendAnalyticsEvent(const char* category, const char* action, const char* label,
                                                   int value)
{
    if (gAnalytics != nullptr)
        gAnalytics->SendEvent(category, action, label, value);
}

DeckControllerMode CApplicationDeckHooks::GetControllerMode()
{
    // The mode index is the mode message minus kConnectedMode; before any, no controller.
    switch (gScratch != nullptr ? gScratch->GetControllerMode() : -1) {
    case -1:
    case kDisconnectedMode - kConnectedMode:
        return DeckControllerMode::kDisconnected;
    case kNumarkNS7Mode - kConnectedMode:
        return DeckControllerMode::kNumarkNS7;
    case kNS6Mode - kConnectedMode:
        return DeckControllerMode::kNS6;
    case kDenonHCXMode - kConnectedMode:
        return DeckControllerMode::kDenonHCX;
    default:
        return DeckControllerMode::kOther;
    }
}

int CApplicationDeckHooks::GetHardwareDeckCount()
{
    const SupportedControllerInfo* row = GetConnectedControllerInfo();
    return row != nullptr ? row->deckCount : 1;
}

bool CApplicationDeckHooks::IsStandalonePlayerRunning()
{
    CStandalonePlayer* player = CStandalonePlayer::Get();
    return player != nullptr && player->IsRunning();
}

bool CApplicationDeckHooks::GetButtonState(const char16_t* name, bool* on)
{
    if (gScratch == nullptr || name == nullptr)
        return false;
    std::unique_ptr<char[]> utf8(CWideString(name).ToUTF8());
    return utf8 && gScratch->FindButtonState(utf8.get(), on);
}
