#include "screens/deck/deck_widget_factory.h"

#include "screens/deck/cpu_meter.h"
#include "screens/deck/cue_marker.h"
#include "screens/deck/deck_target.h"
#include "screens/deck/effects_info_display.h"
#include "screens/deck/hardware_controls.h"
#include "screens/deck/hold_indicator.h"
#include "screens/deck/image_manager.h"
#include "screens/deck/info_display.h"
#include "screens/deck/key_display.h"
#include "screens/deck/level_meter.h"
#include "screens/deck/master_clock.h"
#include "screens/deck/platter_control.h"
#include "screens/deck/platter_view.h"
#include "screens/deck/sync_lamp.h"
#include "screens/deck/tap_tempo.h"
#include "screens/deck/tempo_display.h"

#include <string_view>

namespace {

template <typename T>
CGUIElement* Make(int count, const char16_t* const* names, const char16_t* const* values)
{
    return new T(count, names, values);
}

const struct {
    const char16_t* tag;
    CGUIElement* (*make)(int, const char16_t* const*, const char16_t* const*);
} kWidgets[] = {
    {u"CGUIInfoDisplay", &Make<CGUIInfoDisplay>},
    {u"CGUIDeckAlbumArtDisplay", &Make<CGUIDeckAlbumArtDisplay>},
    {u"CGUIKeyInfoDisplay", &Make<CGUIKeyInfoDisplay>},
    {u"CGUILevelMeter", &Make<CGUILevelMeter>},
    {u"CGUIMarker", &Make<CGUIMarker>},
    {u"CGUIMasterClock", &Make<CGUIMasterClock>},
    {u"CGUIMasterTempoInfoDisplay", &Make<CGUIMasterTempoInfoDisplay>},
    {u"CGUIPlatterControl", &Make<CGUIPlatterControl>},
    {u"CGUIScratchPad", &Make<CGUIScratchPad>},
    {u"CGUITempoDisplay", &Make<CGUITempoDisplay>},
    {u"CGUISyncControl", &Make<CGUISyncControl>},
    {u"CGUISyncClock", &Make<CGUISyncClock>},
    {u"CGUITapTempoControl", &Make<CGUITapTempoControl>},
    {u"CGUITapTempoHardwareControl", &Make<CGUITapTempoHardwareControl>},
    {u"CGUIPlayPauseHardwareControl", &Make<CGUIPlayPauseHardwareControl>},
    {u"CGUIQualityIndicator", &Make<CGUIQualityIndicator>},
    {u"CGUIEffectsInfoDisplay", &Make<CGUIEffectsInfoDisplay>},
    {u"CGUIHoldIndicator", &Make<CGUIHoldIndicator>},
    {u"CGUIDeckTarget", &Make<CGUIDeckTarget>},
    {u"CGUICueHardwareControl", &Make<CGUICueHardwareControl>},
    {u"CGUIDenonLoopControls", &Make<CGUIDenonControls>},
    {u"CGUICPUMeter", &Make<CGUICPUMeter>},
};

}  // namespace

CGUIElement* CreateDeckScreenWidget(const char16_t* tag, int count, const char16_t* const* names,
                                    const char16_t* const* values)
{
    if (!tag)
        return nullptr;
    for (const auto& widget : kWidgets)
        if (std::u16string_view(tag) == widget.tag)
            return widget.make(count, names, values);
    return nullptr;
}

bool IsDeckScreenWidgetTag(const char16_t* tag)
{
    if (!tag)
        return false;
    for (const auto& widget : kWidgets)
        if (std::u16string_view(tag) == widget.tag)
            return true;
    return false;
}
