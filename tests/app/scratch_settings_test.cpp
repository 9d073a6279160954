// The settings of the application object: what the constructor reads into the setup widgets (and
// which keys it reads with persist 0, so their stored values never count), what each setup handler
// writes and whether it reaches the store, and the numbers of the turntable controls.
#include "scratch_fakes.h"

#include "bus/app_utils.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"

#include <cmath>

namespace scratchtest {
namespace {

// Adds no members of its own; the tests share the fakes from ScratchTest. Each test sets up its
// widgets, and the stored values or ports it needs, before it calls App(), because construction
// already reads them. What a test adds or changes after App() is seen only by the message
// handlers.
class ScratchSettings : public ScratchTest {};

// Reads a key with persist 1, so `present` tells whether a setting reached the store. A key that
// its handler writes with persist 0 comes back as not present, and the tests use that to tell the
// two kinds apart.
int32_t Stored(const char16_t* key, bool* present)
{
    // A number no test stores, so a value that was never filled in cannot pass for a real setting
    // such as 0 or 1.
    int32_t value = -12345;
    *present = GetPreferenceInt32(key, &value, 1);
    return value;
}

// Each stored number differs from the built-in one, so the widget shows which of the two was used.
// Audio_Autogain_Value is stored as 5 and the menu must select 5, while nfA is stored as 500 and
// the deck must still get 130.
TEST_F(ScratchSettings, ConstructionReadsTheStoredSettingsIntoTheSetupWidgets)
{
    // What an earlier run stored.
    SetPreferenceInt32(u"Audio_Autogain_On", 0, 1);
    SetPreferenceInt32(u"hiQ_Resampler", 0, 1);
    SetPreferenceInt32(u"Audio_Autogain_Value", 5, 1);
    SetPreferenceInt32(u"latency_slider", 2, 1);
    SetPreferenceInt32(u"record_bitdepth", 24, 1);
    SetPreferenceInt32(u"nfA", 500, 1);
    SetPreferenceInt32(u"scope_a_zoom", 3, 1);
    SetPreferenceInt32(u"library_font_size", 30, 1);
    SetPreferenceInt32(u"Audio_Buffer_Size_Samples", 256, 1);
    hardware.linkAvailable = true;
    CGUIElementFake* autoGain = gui.Add("Use Auto Gain Button", kUseAutoGainButton);
    CGUIElementFake* resampler = gui.Add("Hi-Quality Resampler Button", kHiQualResamplerButton);
    CGUIElementFake* target = gui.Add("Auto Gain Target", kAutogainTargetMenu);
    CGUIElementFake* format = gui.Add("Record Format");
    CGUIElementFake* depth = gui.Add("Record Bit Depth");
    CGUIElementFake* noise = gui.Add("Noise Floor Slider A");
    CGUIElementFake* zoom = gui.Add("Zoom A Slider");
    // Neither the stored 3 nor a likely default, so any write to the slider during construction
    // would show up in the check below.
    zoom->value = 7.0f;
    CGUIElementFake* buffer = gui.Add("USB Buffer Slider");
    // Has to exist before App(), since the messages it looks for are sent while the object is
    // being constructed.
    MessageCapture messages({kUseAutoGainButton, kZoomA, kRecordFormatMenu, kRecordBitDepthMenu, kMainScreen});
    App();

    EXPECT_FALSE(autoGain->state) << "Audio_Autogain_On is read with persist 1";
    EXPECT_TRUE(messages.Saw(kUseAutoGainButton, 0));
    EXPECT_TRUE(resampler->state) << "hiQ_Resampler is read with persist 0: the built-in 1";
    EXPECT_EQ(target->selected, 5);
    EXPECT_EQ(format->selected, 0) << "latency_slider (persist 0) keeps AIFF";
    EXPECT_EQ(depth->selected, 0) << "record_bitdepth (persist 0) keeps 16 Bit";
    EXPECT_TRUE(messages.Saw(kRecordFormatMenu, 0));
    EXPECT_TRUE(messages.Saw(kRecordBitDepthMenu, 0));
    // The slider is in decibels below a full scale of 32768: 20 * log10(130 / 32768) is about
    // -48.03. The deck itself gets the plain amplitude, 130.
    EXPECT_NEAR(noise->value, -48.03f, 0.01f) << "nfA (persist 0) starts at 130";
    EXPECT_EQ(decks.decks[0].noiseFloor, 130.0f);
    EXPECT_EQ(zoom->value, 7.0f) << "scope_a_zoom is never read";
    EXPECT_FALSE(messages.Saw(kZoomA, 0));
    EXPECT_EQ(GetLibraryFontSize(), 18) << "library_font_size is read with persist 0";
    EXPECT_EQ(buffer->value, 256.0f);
    EXPECT_TRUE(messages.Saw(kMainScreen, 1));
}

// Walks a table of buttons, each with its message, its key and whether the key is stored. For a
// key that is not stored only its absence is checked, because there is no value to compare.
TEST_F(ScratchSettings, SetupButtonsStoreTheirStateUnderTheirKeys)
{
    gui.Add("Main Library");
    hardware.linkAvailable = true;
    const struct {
        int message;
        const char* button;
        const char16_t* key;
        bool persists;
    } rows[] = {
        {kDeleteMode, "Protect Library Button", u"del_mode", true},
        {kCustomCrateColumnsButton, "Custom Crate Columns Button", u"custom_crate_columns", false},
        {kFilterImportPanelButton, "Show All File Types Button", u"filter_import", false},
        {kIncludeSubcrateTracksButton, "Include Subcrate Tracks Button", u"Library_Show_Subcrate_Tracks", true},
        {kImportAACFiles, "Import AAC Files Button", u"Library_Quicktime_Support", true},
        {kInstantDoublesButton, "Instant Doubles Button", u"Playback_Instant_Double", true},
        {kSortCues, "Sort Cues Chronologically Button", u"sort_cues", false},
        {kWarnEnd, "Track Warning Button", u"warn", false},
        {kUseOverviewFiller, "Auto Fill Overviews Button", u"filler", false},
        {kAdjustLoopsWithVinylButton, "Adjust Loops With Vinyl", u"adjustloopswithvinyl", false},
        {kCenterOnSelectedSongButton, "Center On Selected Song Button", u"centeronselectedsong", false},
        {kPlayFromFirstMarkerButton, "Play from First Marker Button", u"pffm", false},
        {kToggleAlbumArt, "Display Album Art Button", u"art", false},
        {kGUIToggleDeckAlbumArt, "Display Deck Album Art Button", u"deck_art", false},
        {kBrowseToggle, "Browse Button", u"browse", false},
        {kiTunesButton, "Use iTunes Button", u"Library_iTunes_Read_Library", true},
        {kEnableVinylCorrection, "Enable Vinyl Correction", u"correct_vinyl", false},
        {kJumpToStartButton, "Jump to Start Button", u"gp_rsol", false},
        {kEnableVinylScrollButton, "Enable Vinyl Scroll", u"vs_enabled", false},
        {kVinylWheelButton, "Reverse Vinyl Scroll", u"vs_reverse", false},
    };
    // All the buttons stand on before construction, and the messages below carry 0 and no sender.
    // A stored 1 therefore has to come from the button's state; a handler that saved the message
    // value would store 0 and fail.
    for (const auto& row : rows)
        gui.Add(row.button)->state = true;
    App();
    for (const auto& row : rows) {
        CGUIElementFake* button = gui.Get(row.button);
        button->calls.clear();
        SendAppMessage(row.message, 0, nullptr);
        bool present = false;
        const int32_t value = Stored(row.key, &present);
        EXPECT_EQ(present, row.persists) << row.button;
        if (row.persists) {
            EXPECT_EQ(value, 1) << row.button;
        }
    }
    // sort_cues never reaches the store, so the effect of its message is checked on the object
    // instead.
    EXPECT_TRUE(scratch->IsSortCuesChronological());

    // Persisted settings are on disk after the handler's synchronisation.
    ResetPreferencesForTesting();
    // The reset dropped the values held in memory, so these reads have to come from the preference
    // file.
    bool present = false;
    EXPECT_EQ(Stored(u"Playback_Instant_Double", &present), 1);
    EXPECT_TRUE(present);
    EXPECT_EQ(Stored(u"Library_iTunes_Read_Library", &present), 1);
    EXPECT_TRUE(present);
}

TEST_F(ScratchSettings, ACheckBoxClickedOffSwitchesItsSettingOff)
{
    // A click sends the mouse modifiers as the value; the check box's state is the setting.
    const struct {
        int message;
        const char* box;
        const char16_t* key;
    } rows[] = {
        {kEnableAnalytics, "Enable Analytics", u"analytics_enabled"},
        {kUseAutoGainButton, "Use Auto Gain Button", u"Audio_Autogain_On"},
    };
    for (const auto& row : rows)
        gui.Add(row.box);
    App();
    for (const auto& row : rows) {
        CGUIElementFake* box = gui.Get(row.box);
        // On comes first, so that switching off has to replace a stored 1. Off comes last, which
        // is also the state that the opt-out check after the loops relies on.
        for (bool on : {true, false}) {
            box->state = on;
            // The value is 0x2000 for both clicks. A handler that took any nonzero value as on
            // would store 1 again on the second click.
            SendAppMessage(row.message, 0x2000, E(box));
            bool present = false;
            EXPECT_EQ(Stored(row.key, &present), on ? 1 : 0) << row.box << " clicked " << (on ? "on" : "off");
        }
    }
    EXPECT_TRUE(hardware.optedOut) << "statistics stay off after the click that switched them off";
}

// The opposite case to a click: these messages have no sender and the gui holds no auto gain or
// resampler button, so the 1 sent with kUseAutoGainButton is itself the setting. The target menu's
// handler ignores the 0 it is sent and stores the menu's selection, 7.
TEST_F(ScratchSettings, ValueHandlersWriteTheirKeys)
{
    hardware.linkAvailable = true;
    CGUIElementFake* target = gui.Add("Auto Gain Target");
    CGUIElementFake* apply = gui.Add("Apply Latency Button");
    CGUIElementFake* buffer = gui.Add("USB Buffer Slider");
    gui.Add("Vinyl Wheel Speed")->value = 1.5f;
    CGUIElementFake* noise = gui.Add("Noise Floor Slider A");
    CGUIElementFake* estimate = gui.Add("Estimate Button A");
    App();
    // Set after App(), because construction selects the entry from the settings and would
    // overwrite an earlier choice.
    target->selected = 7;
    // Drops what construction logged. The log is later compared as a whole, so the four handlers
    // in the table must not add to it either.
    log.clear();
    const struct {
        int message;
        intptr_t value;
        const char16_t* key;
        bool persists;
        // Compared only when `persists` is true; in the other rows this number has no effect.
        int32_t stored;
    } rows[] = {
        {kUseAutoGainButton, 1, u"Audio_Autogain_On", true, 1},
        {kHiQualResamplerButton, 0, u"hiQ_Resampler", false, 0},
        {kAutogainTargetMenu, 0, u"Audio_Autogain_Value", true, 7},
        {kVinylWheelSlider, 0, u"vs_spd", false, 0},
    };
    for (const auto& row : rows) {
        SendAppMessage(row.message, row.value, nullptr);
        bool present = false;
        const int32_t value = Stored(row.key, &present);
        EXPECT_EQ(present, row.persists) << row.message;
        if (row.persists) {
            EXPECT_EQ(value, row.stored) << row.message;
        }
    }
    // Applying a buffer size stores it and restarts the stream of a connected mixer.
    buffer->value = 1024.0f;
    hardware.mixerDisconnected = false;
    SendAppMessage(kApplyLatency, 1, nullptr);
    bool present = false;
    EXPECT_EQ(Stored(u"Audio_Buffer_Size_Samples", &present), 1024);
    // The order matters: the new size is set first, so the restarted stream can pick it up.
    EXPECT_EQ(log, (std::vector<std::string>{"hardware.SetBufferSize 1024", "hardware.RestartStream"}));
    EXPECT_FALSE(apply->visible);
    // The noise floor: the decoder follows the slider; nfA is persist 0 and not written while estimating.
    noise->value = -20.0f;
    SendAppMessage(kNoiseFloorSliderA, 0, nullptr);
    // Decibels back to amplitude: 32768 * 10^(-20 / 20) = 3276.8. The -40 below gives 32768 *
    // 10^(-2) = 327.68 in the same way.
    EXPECT_NEAR(decks.decks[0].noiseFloor, 3276.8f, 0.1f);
    estimate->state = true;
    noise->value = -40.0f;
    SendAppMessage(kNoiseFloorSliderA, 0, nullptr);
    EXPECT_NEAR(decks.decks[0].noiseFloor, 327.68f, 0.1f);
    // Only the presence flag matters here. It is still true from the buffer size read above, so
    // this call has to clear it.
    Stored(u"nfA", &present);
    EXPECT_FALSE(present);
}

TEST_F(ScratchSettings, TurntableControlNumbers)
{
    hardware.linkAvailable = true;
    CGUIElementFake* rangeTwo = gui.Add("Range Two A");
    CGUIElementFake* rangeOne = gui.Add("Range One A");
    // Range one starts on, so the message for range two has to switch it off as well as light its
    // own button.
    rangeOne->state = true;
    CGUIElementFake* velocity = gui.Add("Velocity Slider A");
    CGUIElementFake* gain = gui.Add("Offline Master Gain Knob");
    gui.Add("Coarse Offset Start")->value = 0.5f;
    gui.Add("Fine Offset Start")->value = 0.26f;
    CGUIElementFake* offsetBox = gui.Add("Offset Message Box");
    App();

    SendAppMessage(kRangeTwoA, 0, nullptr);
    EXPECT_TRUE(rangeTwo->state);
    EXPECT_FALSE(rangeOne->state);
    ASSERT_EQ(velocity->clickValues.size(), 1u);
    EXPECT_EQ(velocity->clickValues[0].first, 2.0f);
    // The ends lie 0.32 either side of the new click value: 2.0 + 0.32 and 2.0 - 0.32.
    EXPECT_NEAR(velocity->high, 2.32f, 1e-5);
    EXPECT_NEAR(velocity->low, 1.68f, 1e-5);

    gain->value = -24.0f;
    SendAppMessage(kOfflineMasterGain, 0, nullptr);
    // The mute is a special case: the decibel formula used for -6 below would give 10^(-24 / 20),
    // about 0.063, and not 0.
    EXPECT_EQ(hardware.outputGain, 0.0f) << "-24 dB and below mutes";
    gain->value = -6.0f;
    SendAppMessage(kOfflineMasterGain, 0, nullptr);
    EXPECT_NEAR(hardware.outputGain, std::pow(10.0f, -6.0f / 20.0f), 1e-6);

    SendAppMessage(kFineOffsetStartKnob, 0, nullptr);
    EXPECT_EQ(offsetBox->text, u"00:00.3");

    // The velocity slider plays backwards while "Play Reverse A" is on.
    gui.Add("Play Reverse A")->state = true;
    // "Play Reverse A" was added after App(), so the handler has to look it up when the message
    // arrives. The slider keeps its positive 1.25; only the velocity passed to the deck changes
    // sign.
    velocity->value = 1.25f;
    SendAppMessage(kVelocitySliderA, 0, nullptr);
    EXPECT_EQ(decks.decks[0].velocity, -1.25);
    // Released past its lower end: the permanent pitch release, and the end state is cleared.
    MessageCapture pitch({kPermanentPitchDownA});
    velocity->pastLow = true;
    SendAppMessage(kVelocitySliderA, 0, nullptr);
    EXPECT_TRUE(pitch.Saw(kPermanentPitchDownA, 0));
    EXPECT_FALSE(velocity->pastLow);
}

// Four messages give three calls. A press steps the key by 1 up or down, a press while the
// opposite button is held sends step 0, and a message with value 0, the release, does nothing.
TEST_F(ScratchSettings, KeyShiftStepsOrResets)
{
    // Records the deck and the step of each call as text, so that one comparison covers their
    // number, order and arguments.
    struct ShiftDecks : FakeDecks {
        using FakeDecks::FakeDecks;
        void StepKeyShift(int deck, int step) override
        {
            calls.push_back("Shift " + std::to_string(deck) + " " + std::to_string(step));
        }
    };
    ShiftDecks shiftDecks(&log);
    // Must come before App(), so that the object is built on these decks and not on the fixture's
    // own.
    SetScratchPorts({&gui, &shiftDecks, &library, &hardware});
    CGUIElementFake* down = gui.Add("Pitch Shift Down A");
    App();
    SendAppMessage(kPitchShiftUpA, 1, nullptr);
    // With the down button of deck A on, the same up message now has to give "Shift 0 0" instead
    // of "Shift 0 1".
    down->state = true;
    SendAppMessage(kPitchShiftUpA, 1, nullptr);
    SendAppMessage(kPitchShiftDownB, 1, nullptr);
    SendAppMessage(kPitchShiftDownB, 0, nullptr);
    EXPECT_EQ(shiftDecks.calls, (std::vector<std::string>{"Shift 0 1", "Shift 0 0", "Shift 1 -1"}));
    // shiftDecks is local to this test while `scratch` belongs to the fixture. The object has to
    // be destroyed here, before the decks it was given go out of scope.
    scratch.reset();
}

}  // namespace
}  // namespace scratchtest
