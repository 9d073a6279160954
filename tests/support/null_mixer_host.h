#pragma once
// The native mixer's host for the audio layer's tests, which run without the application's decks and
// layout: every question answers "nothing there" (no deck, no widget, no menu, no slider) and the
// delayed posts go to the real main-thread timer. A test's host derives from it and overrides what the
// test looks at.

#include <cstdint>

#include "audio/delayed_post.h"
#include "audio/native_mixer.h"

namespace nuvio_test {

class CNullMixerHost : public INativeMixerHost {
public:
    void FaderStart(int, bool) override {}
    void SetFaderStartEnabled(int, bool) override {}
    bool CanDisableCrossfader() override { return true; }
    void SetDeckMono(int, bool) override {}
    bool IsDeckMono(int) override { return false; }
    bool HasRoutingMenu(int) override { return false; }
    bool IsRoutingItemTicked(int, const char16_t*) override { return false; }
    void TickRoutingItem(int, const char16_t*) override {}
    void ShowMasterLevelMeter(const MasterLevelMeterChoice&) override {}
    void ShowInputLevelMeters(const CAudioProcessingComponent*, const CAudioProcessingComponent*) override {}
    void RestoreKnobFromPreference(const char16_t*, const char16_t*, bool) override {}
    void WriteKnobPreference(void*, const char16_t*, const char16_t*, bool) override {}
    int GetBufferSliderFrames() override { return 0; }
    void SendAnalyticsEvent(const char*, const char*, const char*) override {}
    void SendAnalyticsView(const char*) override {}
    void PostAfter(int delayMs, int message, intptr_t value, void* sender) override
    {
        PostAppMessageAfter(delayMs, message, value, sender);
    }
};

}  // namespace nuvio_test
