/*
 * Builds deck widgets from layout tags by way of one table that pairs a tag with a function making
 * the widget. Creation and the tag test both scan that table from the top, so they agree on which
 * tags are known. Two templates give the widget classes a common function signature, whether a
 * class takes its attributes in the constructor or afterwards. A new widget is handed straight to
 * the caller; no pointer to it is kept here.
 */
#include "screens/deck/deck_widget_factory.h"

#include "screens/deck/gui_beat_buffer.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_buffer_draw_task.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_calibrator.h"
#include "screens/deck/gui_cpu_meter.h"
#include "screens/deck/gui_deck_view_grid.h"
#include "screens/deck/gui_marker.h"
#include "screens/deck/gui_deck_target.h"
#include "screens/deck/gui_effects_info_display.h"
#include "screens/deck/gui_hardware_controls.h"
#include "screens/deck/gui_hold_indicator.h"
#include "screens/deck/gui_image_manager.h"
#include "screens/deck/gui_info_display.h"
#include "screens/deck/gui_key_info_display.h"
#include "screens/deck/gui_level_meter.h"
#include "screens/deck/gui_master_clock.h"
#include "screens/deck/gui_platter_control.h"
#include "screens/deck/gui_pong_game.h"
#include "screens/deck/gui_sample_player_panel.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/gui_sync_control.h"
#include "screens/deck/gui_tap_tempo_control.h"
#include "screens/deck/gui_tempo_display.h"

#include <string_view>

namespace {

// C++ gives no address of a constructor, so this wraps `new T` in a function the table can point
// to. The three arguments reach the constructor unchanged.
template <typename T>
CGUIElement* Make(int count, const char16_t* const* names, const char16_t* const* values)
{
    return new T(count, names, values);
}

// A widget made plainly, then given its attributes.
template <typename T>
CGUIElement* MakePlain(int count, const char16_t* const* names, const char16_t* const* values)
{
    T* widget = new T;
    widget->SetAttributes(count, names, values);
    return widget;
}

// One row here is enough for both functions below to know a tag. The tag is plain text and need
// not equal the class name: CGUIDenonLoopControls makes a CGUIDenonControls. The first equal row
// wins, so a second row with the same tag would never be reached.
const struct {
    const char16_t* tag;
    CGUIElement* (*make)(int, const char16_t* const*, const char16_t* const*);
} kWidgets[] = {
    {u"CGUIBuffer", &Make<CGUIBuffer>},
    {u"CGUIBufferOverview", &Make<CGUIBufferOverview>},
    {u"CGUIBeatBuffer", &Make<CGUIBeatBuffer>},
    {u"CGUIBufferDrawTask", &Make<CGUIBufferDrawTask>},
    {u"CGUIDeckViewGrid", &Make<CGUIDeckViewGrid>},
    {u"CGUIInfoDisplay", &Make<CGUIInfoDisplay>},
    {u"CGUIDeckAlbumArtDisplay", &Make<CGUIDeckAlbumArtDisplay>},
    {u"CGUIImageManager", &MakePlain<CGUIImageManager>},
    {u"CGUIKeyInfoDisplay", &Make<CGUIKeyInfoDisplay>},
    {u"CGUILevelMeter", &Make<CGUILevelMeter>},
    {u"CGUIMarker", &Make<CGUIMarker>},
    {u"CGUIMasterClock", &Make<CGUIMasterClock>},
    {u"CGUIMasterTempoInfoDisplay", &Make<CGUIMasterTempoInfoDisplay>},
    {u"CGUIPlatterControl", &Make<CGUIPlatterControl>},
    {u"CGUIPongGame", &Make<CGUIPongGame>},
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
    {u"CGUICalibrator", &Make<CGUICalibrator>},
    {u"CGUIDeckTarget", &Make<CGUIDeckTarget>},
    {u"CGUISamplePlayerTarget", &Make<CGUISamplePlayerTarget>},
    {u"CGUICueHardwareControl", &Make<CGUICueHardwareControl>},
    {u"CGUIDenonLoopControls", &Make<CGUIDenonControls>},
    {u"CGUICPUMeter", &Make<CGUICPUMeter>},
};

}  // namespace

CGUIElement* CreateDeckScreenWidget(const char16_t* tag, int count, const char16_t* const* names,
                                    const char16_t* const* values)
{
    // Tested before the loop, because a string_view must not be built from a null pointer.
    if (!tag)
        return nullptr;
    // The comparison covers the whole text and its case: "CGUIBuffer" does not match the row
    // "CGUIBufferOverview", so the order of the rows has no effect on the result.
    for (const auto& widget : kWidgets)
        if (std::u16string_view(tag) == widget.tag)
            return widget.make(count, names, values);
    return nullptr;
}

// Answers from the table alone and constructs no widget, so asking about a tag has no side
// effects.
bool IsDeckScreenWidgetTag(const char16_t* tag)
{
    if (!tag)
        return false;
    for (const auto& widget : kWidgets)
        if (std::u16string_view(tag) == widget.tag)
            return true;
    return false;
}
