// The setup screen's widgets take their starting values once, at start-up: each gets its default,
// reads its setting, and the values are announced so that the decks, the library and the display
// pick them up. Most settings last only while the program runs (scope 0: nothing is stored or read);
// the ones kept between runs are read here (scope 1) and announced, so that a stored setting the
// screen shows also takes effect. Nothing is written here.
#include "gui/layout_manager.h"

#include "bus/app_message_ids.h"
#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"
#include "foundation/preferences.h"
#include "gui/gui_knob.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"

#include <cmath>

namespace {

constexpr int kKeep = -1;

// A check box bound to a setting. `announce` goes out after the read: with the button's state, or
// (whenOn) with 0 and only while the button is on.
struct ButtonRow {
    const char16_t* name;
    int initial;  // kKeep: the layout's state stays
    const char16_t* key;
    int persist;
    int announce;
    bool whenOn;
};

const ButtonRow kButtonRows[] = {
    {u"Cue Keys Use Shift Button", 1, u"Playback_Keys_Use_Shift", 1, 0, false},
    {u"VCI Play/Cue Use Shift Button", 0, u"vci_cueplay_keys_use_shift", 0, 0, false},
    {u"Next Song on Vinyl Flip", 0, u"next_song_on_vinyl_flip", 0, 0, false},
    {u"Lock Playing Deck Button", kKeep, u"lock_playing_deck", 0, 0, false},
    {u"Show All File Types Button", kKeep, u"filter_import", 0, 0, false},
    {u"Include Subcrate Tracks Button", 1, u"Library_Show_Subcrate_Tracks", 1, kIncludeSubcrateTracksButton, false},
    {u"Auto Fill Overviews Button", 1, nullptr, 0, 0, false},
    {u"Import AAC Files Button", 1, u"Library_Quicktime_Support", 1, kImportAACFiles, false},
    {u"Custom Crate Columns Button", 0, u"custom_crate_columns", 0, kCustomCrateColumnsButton, false},
    {u"Toggle Key Notation Type", 1, u"use_camelot_key_notation", 0, kToggleKeyNotationType, false},
    {u"Protect Library Button", 0, u"del_mode", 1, 0, false},
    {u"Track Warning Button", 1, nullptr, 0, 0, false},
    {u"Sort Cues Chronologically Button", kKeep, u"sort_cues", 0, 0, false},
    {u"Use iTunes Button", kKeep, u"Library_iTunes_Read_Library", 1, 0, false},
    // Usage statistics leave the machine only with the user's consent: off until switched on.
    {u"Enable Analytics", 0, u"analytics_enabled", 1, kEnableAnalytics, false},
    {u"Jump to Start Button", 1, u"gp_rsol", 0, 0, false},
    {u"Adjust Loops With Vinyl", kKeep, u"adjustloopswithvinyl", 0, 0, false},
    {u"Play from First Marker Button", kKeep, u"pffm", 0, 0, false},
    {u"Instant Doubles Button", kKeep, u"Playback_Instant_Double", 1, kInstantDoublesButton, false},
    {u"Drop to Abs", kKeep, u"drop_to_abs", 0, kDropToAbs, true},
    {u"Drop to Cue", kKeep, u"drop_to_cue", 0, kDropToCue, true},
    {u"Enable Vinyl Correction", kKeep, u"correct_vinyl", 0, 0, false},
};

template <typename T>
T* FindAs(CGUILayoutManager* manager, const char16_t* name)
{
    return WidgetFor<T>(manager->FindElement(name), u"a lookup by name");
}

}  // namespace

void CGUILayoutManager::LoadSetupPreferences()
{
    auto Announce = [this](int message, intptr_t value) { SendAppMessage(message, value, this); };
    Announce(kHideVisualAids, 0);

    // The vinyl start offset: coarse in whole steps 0..10, fine in steps of 1.8 up to 59.4.
    if (auto* coarse = FindAs<CGUIKnob>(this, u"Coarse Offset Start")) {
        for (int i = 0; i <= 10; ++i)
            coarse->AddSnapValue(float(i) / 10.0f, float(i));
        coarse->SetValue(0.0f);
        coarse->ReadPreference(u"coarse_vinyl_offset", 0);
    }
    if (auto* fine = FindAs<CGUIKnob>(this, u"Fine Offset Start")) {
        for (int step = 0; step <= 33; ++step) {
            const float a = 1.8f * float(step);
            fine->AddSnapValue(a / 60.0f, std::round(a / 1.8f) * 1.8f);
        }
        fine->SetValue(0.0f);
        fine->ReadPreference(u"fine_vinyl_offset", 0);
    }

    CGUIButton* horizontal = FindAs<CGUIButton>(this, u"Horizontal Waveforms Button");
    if (horizontal) {
        horizontal->SetState(true);
        horizontal->ReadPreference(u"horizontal_waveforms", 0);
    }
    CGUIButton* left = FindAs<CGUIButton>(this, u"Vertical Left Waveforms Button");
    CGUIButton* right = FindAs<CGUIButton>(this, u"Vertical Right Waveforms Button");
    CGUIButton* centre = FindAs<CGUIButton>(this, u"Vertical Center Waveforms Button");
    if (left && right && centre)
        for (CGUIButton* button : {left, right, centre})
            button->SetState(false);

    if (auto* braking = FindAs<CGUIKnob>(this, u"Braking Knob"))
        braking->ReadPreference(u"brake_speed", 0);
    for (const auto& [name, key, initial] : {std::tuple{u"Refresh Rate Slider", u"refresh_rate", 60},
                                             std::tuple{u"Buffer Size Slider", u"dyn_buffer_size", 20}})
        if (auto* slider = FindAs<CGUISlider>(this, name)) {
            int32_t value = initial;
            GetPreferenceInt32(key, &value, 0);
            slider->SetValue(float(value));
        }
    if (auto* scroll = FindAs<CGUIButton>(this, u"Enable Vinyl Scroll")) {
        int32_t on = 1;
        GetPreferenceInt32(u"vs_enabled", &on, 0);
        scroll->SetState(on != 0);
        Announce(kEnableVinylScrollButton, 0);
    }
    if (auto* speed = FindAs<CGUIKnob>(this, u"Vinyl Wheel Speed")) {
        int32_t stored = 0;
        speed->SetValue(GetPreferenceInt32(u"vs_spd", &stored, 0) ? float(stored) / 256.0f : 0.25f);
        Announce(kVinylWheelSlider, 0);
    }
    if (auto* reverse = FindAs<CGUIButton>(this, u"Reverse Vinyl Scroll")) {
        int32_t on = 0;
        GetPreferenceInt32(u"vs_reverse", &on, 0);
        reverse->SetState(on != 0);
    }

    for (const ButtonRow& row : kButtonRows) {
        auto* button = FindAs<CGUIButton>(this, row.name);
        if (!button)
            continue;
        if (row.initial != kKeep)
            button->SetState(row.initial != 0);
        if (row.key)
            button->ReadPreference(row.key, row.persist);
        if (row.announce && (!row.whenOn || button->GetState()))
            Announce(row.announce, row.whenOn ? 0 : intptr_t(button->GetState()));
    }
    if (auto* instant = FindAs<CGUIButton>(this, u"NS7 Instant Playback")) {
        instant->ReadPreference(u"instant_playback", 0);
        Announce(kNS7InstantPlayback, instant->GetState());
    }

    Announce(kCoarseOffsetStartKnob, 0);
    Announce(kLockPlayingDeckButton, 0);
    if (horizontal && GetCurrentControllerMode() != ControllerMode::kDisconnected)
        Announce(kHorizontalWaveforms, horizontal->GetState());
    // The values the screen starts with take effect: the braking time, the screen's frame rate, the
    // decoded-audio buffer (the slider is the sender) and the vinyl scroll direction.
    Announce(kDecelerationKnob, 0);
    Announce(kRefreshRateSlider, 0);
    SendAppMessage(kDynBufferSizeSlider, 0, FindAs<CGUISlider>(this, u"Buffer Size Slider"));
    Announce(kVinylWheelButton, 0);
    // The check boxes whose owners read them when told: the end warning, the overview filling, the cue
    // order, the iTunes library and the decks' load options start as the screen shows them. (Instant
    // doubles and the subcrate tracks were announced with their rows.)
    for (int message :
         {kUseOverviewFiller, kWarnEnd, kSortCues, kiTunesButton, kJumpToStartButton, kAdjustLoopsWithVinylButton,
          kCenterOnSelectedSongButton, kPlayFromFirstMarkerButton, kEnableVinylCorrection})
        Announce(message, 0);
}
