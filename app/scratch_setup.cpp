// The setup screen's values and switches and the turntable-style deck controls: input modes, play
// direction, velocity and fine sliders, pitch, key shift, velocity ranges, braking, fader start,
// timecode calibration, vinyl scrolling, audio and library switches.
#include "app/scratch_setup.h"
#include "bus/message_object.h"

#include "app/scratch.h"

#include "bus/app_message_ids.h"
#include "foundation/preferences.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Which deck an A/B message pair means: 0 for the first, 1 for the second, -1 for neither.
int DeckOfPair(int message, int a, int b) { return message == a ? 0 : message == b ? 1 : -1; }

}  // namespace

// The atomic, the array and the unique_ptr cannot be copied, so those members bind to the caller's
// own objects. These must outlive this part, and a change made through either side is seen by the
// other.
CScratchSetup::CScratchSetup(CScratch& app, bool& useFineSlider, float (&lastFine)[2],
                             std::atomic<int>& pendingHardwareEvent, std::unique_ptr<CPollingTask>& hardwareTask)
    : CScratchPart(app), m_useFineSlider(useFineSlider), m_lastFine(lastFine),
      m_pendingHardwareEvent(pendingHardwareEvent), m_hardwareTask(hardwareTask)
{
}

// Offers the message to the four handlers in turn; the || chain stops at the first one that
// returns true. The return value only says that the message was taken. The answer for the sender
// travels separately in *result, which is cleared here first because most branches never write it,
// so result must not be null.
bool CScratchSetup::ReceiveSetupMessage(int message, intptr_t value, void* sender, bool* result)
{
    *result = false;
    return ReceiveInputModeMessage(message, value, sender, result) ||
           ReceiveVelocityMessage(message, value, sender, result) ||
           ReceiveTimecodeMessage(message, value, sender, result) ||
           ReceiveSetupScreenMessage(message, value, sender, result);
}

// A branch that recognises its message returns true even when it can do nothing, for example
// without a hardware link, so the message does not fall through to the later handlers.
bool CScratchSetup::ReceiveInputModeMessage(int message, intptr_t value, void* sender, bool* result)
{
    int deck = -1;
    // Besides testing the message, pair sets deck as a side effect, and a miss sets it back to -1.
    // In pair(x) || pair(y) the deck therefore comes from the pair that matched. The name helper
    // below reads deck, so it is only meaningful after a successful pair; with -1 it would pick
    // the second name.
    [[maybe_unused]] auto pair = [&](int a, int b) { return (deck = DeckOfPair(message, a, b)) >= 0; };
    [[maybe_unused]] auto name = [&](const char* a, const char* b) { return deck == 0 ? a : b; };
    if (pair(kInternalModeA, kInternalModeB)) {
        m_decks->SetInternalMode(deck, true);
        UpdatePlayDirectionButtons(deck);
        UpdateLoopPanel(deck);
        return true;
    }
    // Here value carries a decoder object, not a deck number, so the deck has to be looked up
    // before anything else can be done.
    if (message == kAbsoluteModeDeck || message == kRelativeModeDeck) {
        *result = true;
        if (!m_hardware->HasLink())
            return true;
        const bool absolute = message == kAbsoluteModeDeck;
        const int of = m_decks->DeckOfDecoder(MessageObject<void>(value));
        // The A and B messages are chosen by input, not by deck number: if input 0 drives deck 1,
        // the A message goes out. The test for of >= 0 matters because GetInputDeck can be
        // negative too, and an unknown decoder must not match an input without a deck.
        if (of >= 0 && of == m_hardware->GetInputDeck(0))
            SendAppMessage(absolute ? kAbsoluteModeA : kRelativeModeA, 0, this);
        else if (of >= 0 && of == m_hardware->GetInputDeck(1))
            SendAppMessage(absolute ? kAbsoluteModeB : kRelativeModeB, 0, this);
        // Absolute mode ends loop work on decks 0 and 1: first a running adjustment of the loop's
        // in or out point, then the loop itself if it is engaged. This part uses the deck number,
        // unlike the messages above, which go by input.
        if (absolute && (of == 0 || of == 1)) {
            if (m_decks->IsLoopInAdjust(of))
                m_decks->SetLoopInAdjust(of, false);
            else if (m_decks->IsLoopOutAdjust(of))
                m_decks->SetLoopOutAdjust(of, false);
            if (m_decks->IsLoopEngaged(of))
                m_decks->SetLoopActive(of, false, false);
            if (CGUIElement* waveform = Find(of == 0 ? "Buffer A" : "Buffer B"))
                m_gui->ClearFollowFlags(waveform);
        }
        return true;
    }
    // Moves the deck behind a decoder over to internal mode, for whichever input that deck is
    // assigned to. As above, value is a decoder, and an unknown one is skipped for both inputs.
    if (message == kAutoPlayDeck) {
        *result = true;
        if (!m_hardware->HasLink())
            return true;
        const int of = m_decks->DeckOfDecoder(MessageObject<void>(value));
        for (int input = 0; input < 2; ++input) {
            if (of < 0 || of != m_hardware->GetInputDeck(input))
                continue;
            // The averaged speed becomes the deck's velocity before the internal mode message goes
            // out, so the deck enters internal mode with the speed it was averaging and not with
            // an older velocity.
            m_decks->SetVelocity(of, m_decks->GetAverageSpeed(of));
            SetButton(input == 0 ? "Play Forward A" : "Play Forward B", true);
            SendAppMessage(input == 0 ? kInternalModeA : kInternalModeB, 1, this);
        }
        return true;
    }
    if (message == kReverseControls) {
        ReverseInputControls();
        return true;
    }
    // Flips the play direction, but only while the controller reverse toggle is on. If neither
    // direction button is lit, nothing is sent. The new direction's button is lit before its
    // message is sent; the old one is not switched off here.
    if (pair(kControllerReverseA, kControllerReverseB)) {
        *result = true;
        CGUIElement* forward = Find(name("Play Forward A", "Play Forward B"));
        CGUIElement* reverse = Find(name("Play Reverse A", "Play Reverse B"));
        if (!ButtonState(name("Controller Reverse Toggle A", "Controller Reverse Toggle B")) || !forward || !reverse)
            return true;
        if (m_gui->GetState(forward)) {
            m_gui->SetState(reverse, true);
            SendAppMessage(deck == 0 ? kPlayReverseA : kPlayReverseB, 0, this);
        } else if (m_gui->GetState(reverse)) {
            m_gui->SetState(forward, true);
            SendAppMessage(deck == 0 ? kPlayForwardA : kPlayForwardB, 0, this);
        }
        return true;
    }
    // Pause has no path of its own: it switches the forward button off and sends the ordinary
    // forward message, so the button's state is what tells stopping from starting.
    if (pair(kPauseA, kPauseB)) {
        SetButton(name("Play Forward A", "Play Forward B"), false);
        SendAppMessage(deck == 0 ? kPlayForwardA : kPlayForwardB, 0, this);
        return true;
    }
    if (message == kPollingTask) {
        OnPollingTask(MessageObject<CPollingTask>(value));
        return true;
    }
    return false;
}

bool CScratchSetup::ReceiveVelocityMessage(int message, intptr_t value, void* sender, bool* result)
{
    int deck = -1;
    [[maybe_unused]] auto pair = [&](int a, int b) { return (deck = DeckOfPair(message, a, b)) >= 0; };
    [[maybe_unused]] auto name = [&](const char* a, const char* b) { return deck == 0 ? a : b; };
    if (pair(kVelocitySliderA, kVelocitySliderB)) {
        OnVelocitySlider(deck);
        return true;
    }
    if (pair(kFineSliderA, kFineSliderB)) {
        OnFineSlider(deck);
        return true;
    }
    // Copies the half range slider's value into the full one and sends that slider's own event, so
    // the velocity changes by the same route as a direct move. Both sliders must exist; otherwise
    // the message is taken without effect.
    if (pair(kHalfVelocitySliderA, kHalfVelocitySliderB)) {
        *result = true;
        CGUIElement* slider = Find(name("Velocity Slider A", "Velocity Slider B"));
        CGUIElement* half = Find(name("Half Range Velocity Slider A", "Half Range Velocity Slider B"));
        if (!slider || !half)
            return true;
        m_gui->SetValue(slider, m_gui->GetValue(half));
        SendAppMessage(m_gui->GetEvent(slider), 0, this);
        SyncVelocitySlider(deck);
        return true;
    }
    // Both tables are only searched for membership, and the original message id is passed on to
    // OnRangeButton. A new range needs an entry in each table and a matching array size and loop
    // bound.
    static const int kRangeA[5] = {kRangeHalfA, kRange3345A, kRangeOneA, kRange4533A, kRangeTwoA};
    static const int kRangeB[5] = {kRangeHalfB, kRange3345B, kRangeOneB, kRange4533B, kRangeTwoB};
    for (int i = 0; i < 5; ++i)
        if (message == kRangeA[i] || message == kRangeB[i]) {
            OnRangeButton(message, message == kRangeA[i] ? 0 : 1);
            return true;
        }
    // One branch serves both directions: a nonzero value turns the bend on and zero turns it off,
    // while the last argument is true for up. The release message must arrive as well, or the bend
    // stays on.
    if (pair(kPitchUpA, kPitchUpB) || pair(kPitchDownA, kPitchDownB)) {
        m_decks->SetPitchBend(deck, value != 0, message == kPitchUpA || message == kPitchUpB);
        return true;
    }
    if (pair(kPermanentPitchUpA, kPermanentPitchUpB) || pair(kPermanentPitchDownA, kPermanentPitchDownB)) {
        m_decks->SetPermanentPitchChange(deck, value != 0,
                                         message == kPermanentPitchUpA || message == kPermanentPitchUpB);
        return true;
    }
    // Only a nonzero value, the press, takes a step; the release is ignored. If the opposite
    // button is on at that moment, the step passed is 0 instead of 1 or -1.
    if (pair(kPitchShiftDownA, kPitchShiftDownB) || pair(kPitchShiftUpA, kPitchShiftUpB)) {
        const bool up = message == kPitchShiftUpA || message == kPitchShiftUpB;
        if (!value || !m_decks->HasDecoder(deck))
            return true;
        const char* opposite =
            up ? name("Pitch Shift Down A", "Pitch Shift Down B") : name("Pitch Shift Up A", "Pitch Shift Up B");
        m_decks->StepKeyShift(deck, ButtonState(opposite) ? 0 : (up ? 1 : -1));
        return true;
    }
    if (message == kDecelerationKnob) {
        if (CGUIElement* knob = Find("Braking Knob")) {
            m_gui->WritePreference(knob, u"brake_speed", 0);
            // The power curve gives finer control at the low end of the knob. A value of 0.5
            // becomes about 0.167 and so a braking time of about 5.0, while 1 gives 30.001. The
            // added 0.001 keeps the time above zero when the knob stands at 0.
            const double b = std::pow(double(m_gui->GetValue(knob)), 2.5849626);
            for (int d = 0; d < 4; ++d)
                if (m_decks->HasDecoder(d))
                    m_decks->SetBrakingTime(d, float(b * 30.0 + 0.001));
        }
        return true;
    }
    if (pair(kFaderStartButtonA, kFaderStartButtonB)) {
        CGUIElement* button = Find(name("Fader Start Button A", "Fader Start Button B"));
        if (button && m_decks->HasDecoder(deck)) {
            // When switching on, the cue is set at the position before fader start is enabled, so
            // a start by the fader already finds it. Switching off leaves the cue alone.
            const bool on = m_gui->GetState(button);
            if (on)
                m_decks->SetCueAtPosition(deck);
            m_decks->SetFaderStartEnabled(deck, on);
        }
        return true;
    }
    return false;
}

bool CScratchSetup::ReceiveTimecodeMessage(int message, intptr_t value, void* sender, bool* result)
{
    int deck = -1;
    [[maybe_unused]] auto pair = [&](int a, int b) { return (deck = DeckOfPair(message, a, b)) >= 0; };
    [[maybe_unused]] auto name = [&](const char* a, const char* b) { return deck == 0 ? a : b; };
    // Carries a deck's noise floor back to the screen: the slider works in decibels, so a value of
    // 0.01 becomes -40. The slider's message is then sent, and its handler below applies the
    // value.
    if (message == kChangeNoiseFloorSlider) {
        const int of = m_decks->DeckOfDecoder(MessageObject<void>(value));
        if (of == 0 || of == 1)
            if (CGUIElement* slider = Find(of == 0 ? "Noise Floor Slider A" : "Noise Floor Slider B")) {
                m_gui->SetValue(slider, 20.0f * std::log10(m_decks->GetNoiseFloor(of)));
                SendAppMessage(of == 0 ? kNoiseFloorSliderA : kNoiseFloorSliderB, 0, this);
            }
        return true;
    }
    if (pair(kNoiseFloorSliderA, kNoiseFloorSliderB)) {
        CGUIElement* slider = Find(name("Noise Floor Slider A", "Noise Floor Slider B"));
        if (!slider)
            return true;
        const float x = m_gui->GetValue(slider);
        // Converts decibels to a linear factor and then to the 16-bit sample scale. At -40 the
        // factor is 0.01, the deck gets 327.68 and the setting keeps the whole number 327. The
        // calibrator is given the decibel value itself.
        const float g = std::pow(10.0f, x / 20.0f);
        if (CGUIElement* calibrator = Find(name("Calibrator A", "Calibrator B")))
            m_gui->SetCalibratorThreshold(calibrator, x);
        if (m_decks->HasDecoder(deck)) {
            m_decks->SetNoiseFloor(deck, g * 32768.0f);
            // While the estimate button is on, the deck still gets the new floor but the setting
            // is left alone, so values that pass by during an estimate do not replace the stored
            // one.
            if (!ButtonState(name("Estimate Button A", "Estimate Button B")))
                SetPreferenceInt32(deck == 0 ? u"nfA" : u"nfB", int32_t(g * 32768.0f), 0);
        }
        return true;
    }
    if (pair(kNoiseFloorCalibrateButtonA, kNoiseFloorCalibrateButtonB)) {
        CGUIElement* estimate = Find(name("Estimate Button A", "Estimate Button B"));
        if (!estimate || !m_decks->HasDecoder(deck))
            return true;
        // The button's state decides between starting and ending an estimate. On ending, the
        // measured floor goes into the slider and through the slider's message; because the button
        // is already off by then, that handler also stores the value.
        if (m_gui->GetState(estimate)) {
            m_decks->StartNoiseEstimate(deck);
        } else {
            const float floor = m_decks->StopNoiseEstimate(deck);
            if (CGUIElement* slider = Find(name("Noise Floor Slider A", "Noise Floor Slider B")))
                m_gui->SetValue(slider, 20.0f * std::log10(floor));
            SendAppMessage(deck == 0 ? kNoiseFloorSliderA : kNoiseFloorSliderB, 0, this);
            SynchronizePreferences();
        }
        return true;
    }
    if (pair(kZoomA, kZoomB)) {
        CGUIElement* slider = Find(name("Zoom A Slider", "Zoom B Slider"));
        const float z = slider ? m_gui->GetValue(slider) : 0.0f;
        CGUIElement* calibrator = Find(name("Calibrator A", "Calibrator B"));
        // The comparison avoids writing and synchronizing the settings when the zoom has not
        // changed. Without a slider the zoom counts as 0, and the stored value drops any fraction.
        if (calibrator && m_gui->GetCalibratorZoom(calibrator) != z) {
            m_gui->SetCalibratorZoom(calibrator, z);
            SetPreferenceInt32(deck == 0 ? u"scope_a_zoom" : u"scope_b_zoom", int32_t(z), 0);
            SynchronizePreferences();
        }
        return true;
    }
    if (pair(kLRBalanceA, kLRBalanceB) || pair(kMSBalanceA, kMSBalanceB)) {
        const bool leftRight = message == kLRBalanceA || message == kLRBalanceB;
        CGUIElement* knob =
            Find(leftRight ? name("KnobLRBalanceA", "KnobLRBalanceB") : name("KnobMSBalanceA", "KnobMSBalanceB"));
        if (knob)
            m_gui->WritePreference(knob, leftRight ? (deck == 0 ? u"klrA" : u"klrB") : (deck == 0 ? u"kmsA" : u"kmsB"),
                                   0);
        // Without its knob (a controller's message) the deck stays as it is.
        const float w = knob ? m_gui->GetValue(knob) : 0.0f;
        // The two gains are reciprocal, so their product stays 1 while the balance moves: w = 1
        // gives 2 and 0.5, w = -1 gives 0.5 and 2. With w = 0, which is also the value used when
        // there is no knob, both are 1.
        if (leftRight)
            m_decks->SetLeftRightBalance(deck, std::pow(2.0f, w), std::pow(0.5f, w));
        else
            m_decks->SetMidSideBalance(deck, std::pow(2.0f, w), std::pow(0.5f, w));
        return true;
    }
    // Either knob recomputes the whole offset, since it is the sum of both. The coarse setting is
    // written only for its own message, the fine one for both. Without the fine knob nothing is
    // applied; without the coarse one the fine value stands alone.
    if (message == kCoarseOffsetStartKnob || message == kFineOffsetStartKnob) {
        CGUIElement* coarse = Find("Coarse Offset Start");
        if (message == kCoarseOffsetStartKnob && coarse)
            m_gui->WritePreference(coarse, u"coarse_vinyl_offset", 0);
        CGUIElement* fine = Find("Fine Offset Start");
        if (!fine)
            return true;
        m_gui->WritePreference(fine, u"fine_vinyl_offset", 0);
        const float fineValue = m_gui->GetValue(fine);
        const float coarseValue = coarse ? m_gui->GetValue(coarse) : 0.0f;
        float offset = fineValue;
        // The coarse value is scaled by 60 and snapped to the nearest multiple of 1.8, so only the
        // fine knob can move the offset by less than one such step. A coarse value of 1 gives 60 /
        // 1.8 = 33.3, rounded to 33, so 59.4; with a fine value of 0.5 the offset is 59.9.
        if (coarse)
            offset += 1.8f * std::round(coarseValue * 60.0f / 1.8f);
        // The offset goes to the decks that the two inputs currently drive, not to decks 0 and 1
        // as such. A negative deck means that the input has none.
        if (m_hardware->HasLink())
            for (int input = 0; input < 2; ++input)
                if (m_hardware->GetInputDeck(input) >= 0)
                    m_decks->SetStartOffset(m_hardware->GetInputDeck(input), offset);
        if (CGUIElement* box = Find("Offset Message Box")) {
            char text[32];
            // Shows the two knob values themselves and not the snapped sum: coarse 1 and fine 0.5
            // read "01:00.5". The coarse part loses its fraction, and the fine part is rounded to
            // one decimal.
            std::snprintf(text, sizeof text, "%02d:%04.1f", int(coarseValue),
                          std::round(double(fineValue) * 10.0) / 10.0);
            m_gui->SetText(box, WidenLatin1(text).c_str());
        }
        return true;
    }
    if (message == kEnableVinylScrollButton) {
        if (CGUIElement* button = Find("Enable Vinyl Scroll")) {
            const bool on = m_gui->GetState(button);
            SetPreferenceInt32(u"vs_enabled", on, 0);
            m_decks->SetVinylScroll(on);
            // Passes the new state on in value, so that the receiver can show or hide the scroll
            // options without reading the button.
            SendAppMessage(kDisplayVinylScrollOptions, on, this);
        }
        return true;
    }
    if (message == kVinylWheelSlider) {
        if (CGUIElement* knob = Find("Vinyl Wheel Speed")) {
            const float v = m_gui->GetValue(knob);
            for (int d = 0; d < 4; ++d)
                if (m_decks->HasDecoder(d))
                    m_decks->SetVinylWheelSpeed(d, v);
            // The setting holds integers, so the speed is stored in 1/256 steps: 0.5 is kept as
            // 128. Whoever reads vs_spd back has to divide by 256.
            SetPreferenceInt32(u"vs_spd", int32_t(v * 256.0f), 0);
            SynchronizePreferences();
        }
        return true;
    }
    if (message == kVinylWheelButton) {
        if (CGUIElement* button = Find("Reverse Vinyl Scroll")) {
            const bool on = m_gui->GetState(button);
            SetPreferenceInt32(u"vs_reverse", on, 0);
            SynchronizePreferences();
            // Unlike the wheel speed, which goes to each deck with a decoder, the scroll direction
            // is only set on decks assigned to an input. Without a hardware link just the setting
            // is stored.
            if (m_hardware->HasLink())
                for (int input = 0; input < 2; ++input)
                    if (m_hardware->GetInputDeck(input) >= 0)
                        m_decks->SetReverseScroll(m_hardware->GetInputDeck(input), on);
        }
        return true;
    }
    if (message == kEnableVinylCorrection) {
        if (CGUIElement* button = Find("Enable Vinyl Correction")) {
            m_gui->WritePreference(button, u"correct_vinyl", 0);
            const bool on = m_gui->GetState(button);
            for (int d = 0; d < 4; ++d)
                if (m_decks->HasDecoder(d))
                    m_decks->SetVinylCorrection(d, on);
            // The pads keep their own copy of this option, so they must be told along with the
            // decks or the two would disagree.
            for (const char* pad : {"Pad A", "Pad B"})
                if (CGUIElement* element = Find(pad))
                    m_gui->SetPadOption(element, kPadVinylCorrection, on);
        }
        return true;
    }
    return false;
}

// Writes the slider's value, rounded to the nearest whole number, into the text beside it. The
// text is plain ASCII, which is why copying it byte by byte into UTF-16 is correct.
void CScratchSetup::ShowBufferFrames()
{
    CGUIElement* slider = Find("USB Buffer Slider");
    CGUIElement* shown = Find("USB Buffer Value");
    if (!slider || !shown)
        return;
    const std::string text = std::to_string(int(std::lround(m_gui->GetValue(slider)))) + " frames";
    m_gui->SetText(shown, std::u16string(text.begin(), text.end()).c_str());
}

bool CScratchSetup::ReceiveSetupScreenMessage(int message, intptr_t value, void* sender, bool* result)
{
    int deck = -1;
    [[maybe_unused]] auto pair = [&](int a, int b) { return (deck = DeckOfPair(message, a, b)) >= 0; };
    [[maybe_unused]] auto name = [&](const char* a, const char* b) { return deck == 0 ? a : b; };
    // The apply button is visible only while the slider differs from the buffer size in use. The
    // number is refreshed first, so it follows the slider even when there is no hardware link.
    if (message == kLatencySlider) {
        ShowBufferFrames();
        CGUIElement* apply = Find("Apply Latency Button");
        CGUIElement* slider = Find("USB Buffer Slider");
        if (!apply || !slider || !m_hardware->HasLink())
            return true;
        if (int(m_gui->GetValue(slider)) != m_hardware->GetBufferSize()) {
            m_gui->Show(apply, true);
        } else {
            m_gui->Show(apply, false);
            // After hiding the button, the parent's background is drawn over its place.
            m_gui->DrawParentBackground(apply, 1, 1);
        }
        return true;
    }
    // Acts only on a nonzero value. The chosen size is stored first, then given to the hardware,
    // and only then is the stream restarted, so that the restart runs with the new size. With the
    // mixer disconnected there is no restart.
    if (message == kApplyLatency) {
        CGUIElement* apply = Find("Apply Latency Button");
        CGUIElement* slider = Find("USB Buffer Slider");
        if (!value || !apply || !slider)
            return true;
        m_gui->SetState(apply, false);
        const float size = m_gui->GetValue(slider);
        SetPreferenceInt32(u"Audio_Buffer_Size_Samples", int32_t(size), 1);
        SynchronizePreferences();
        m_hardware->SetBufferSize(int(size));
        ShowBufferFrames();
        if (!m_hardware->IsMixerDisconnected())
            m_hardware->RestartStream();
        m_gui->Show(apply, false);
        m_gui->DrawParentBackground(apply, 1, 1);
        return true;
    }
    if (message == kLineLevelUSBGain || message == kPhonoLevelUSBGain) {
        CGUIElement* line = Find("Line Input Level Button");
        CGUIElement* phono = Find("Phono Input Level Button");
        if (!m_hardware->HasLink() || !line || !phono)
            return true;
        const bool wantPhono = message == kPhonoLevelUSBGain;
        if (m_hardware->IsPhono() != wantPhono)
            m_hardware->SetPhono(wantPhono);
        // The level is read back after the attempt to change it, so the two buttons show what the
        // hardware reports and not what was asked for. Exactly one of them ends up lit.
        const bool isPhono = m_hardware->IsPhono();
        m_gui->SetState(line, !isPhono);
        m_gui->SetState(phono, isPhono);
        m_gui->Redraw(line);
        m_gui->Redraw(phono);
        m_gui->RefreshRecordingPanel();
        return true;
    }
    if (message == kOfflineMasterGain) {
        CGUIElement* knob = Find("Offline Master Gain Knob");
        if (!m_hardware->HasLink() || !knob)
            return true;
        const float x = m_gui->GetValue(knob);
        // The bottom of the knob means silence: -24 or less gives a gain of exactly 0, while just
        // above it the formula gives about 0.063. A knob value of 0 gives 1, and -6 gives about
        // 0.5.
        const float gain = x <= -24.0f ? 0.0f : std::pow(10.0f, x / 20.0f);
        m_hardware->SetComputerOutputGain(gain);
        m_gui->WritePreference(knob, u"Offline_Gain", 1);
        // The mixer's knob of the same output fader shows the level now in effect.
        if (CGUIElement* fader = Find("Gain Standalone Player")) {
            m_gui->SetValue(fader, gain);
            m_gui->Redraw(fader);
        }
        return true;
    }
    if (message == kDV3MasterGain) {
        CGUIElement* knob = Find("Master Gain Knob");
        if (!m_hardware->HasLink() || !knob)
            return true;
        // The same decibel formula, but without a cut to silence at the low end. Decks and sample
        // player get the same gain, so their balance against each other does not shift.
        const float gain = std::pow(10.0f, m_gui->GetValue(knob) / 20.0f);
        m_decks->SetMasterGain(gain);
        m_decks->SetSamplePlayerMasterGain(gain);
        m_gui->WritePreference(knob, u"DV3mgain", 0);
        return true;
    }
    if (message == kJumpToStartButton) {
        if (CGUIElement* button = Find("Jump to Start Button")) {
            // A set hold forces the button on before its state is read, so the forced state is
            // also the one stored. The decks take the change only while the computer output is not
            // running, but the setting is written in both cases.
            if (m_decks->IsHoldSet())
                m_gui->SetState(button, true);
            if (!m_hardware->IsComputerOutputRunning())
                m_decks->SetJumpToStart(m_gui->GetState(button));
            m_gui->WritePreference(button, u"gp_rsol", 0);
            SynchronizePreferences();
        }
        return true;
    }
    // Buttons that only keep their state in a setting (and tell one component).
    if (message == kAdjustLoopsWithVinylButton) {
        if (CGUIElement* button = Find("Adjust Loops With Vinyl")) {
            m_gui->WritePreference(button, u"adjustloopswithvinyl", 0);
            SynchronizePreferences();
        }
        return true;
    }
    if (message == kCenterOnSelectedSongButton) {
        if (CGUIElement* button = Find("Center On Selected Song Button")) {
            // The library is told directly and the same state is then stored, so the running view
            // and the setting stay equal.
            m_gui->LibraryCenterOnSelectedSong(m_gui->GetState(button));
            m_gui->WritePreference(button, u"centeronselectedsong", 0);
            SynchronizePreferences();
        }
        return true;
    }
    if (message == kPlayFromFirstMarkerButton) {
        if (CGUIElement* button = Find("Play from First Marker Button")) {
            const bool on = m_gui->GetState(button);
            for (int d = 0; d < 4; ++d)
                m_decks->SetPlayFromFirstMarker(d, on);
            m_gui->WritePreference(button, u"pffm", 0);
            SynchronizePreferences();
        }
        return true;
    }
    if (message == kInstantDoublesButton) {
        if (CGUIElement* button = Find("Instant Doubles Button")) {
            m_decks->SetInstantDoubles(m_gui->GetState(button));
            m_gui->WritePreference(button, u"Playback_Instant_Double", 1);
            SynchronizePreferences();
        }
        return true;
    }
    if (message == kSortCues) {
        if (CGUIElement* button = Find("Sort Cues Chronologically Button")) {
            m_gui->WritePreference(button, u"sort_cues", 0);
            // The flag is updated before the songs are sorted because it is passed to the sort.
            // Songs already in decks 0 and 1 are re-sorted at once; a deck without a song is
            // skipped.
            m_sortCues = m_gui->GetState(button);
            for (int d = 0; d < 2; ++d)
                if (CSongInfo* song = m_decks->GetSong(d))
                    m_library->SortCuePoints(song, m_sortCues);
        }
        return true;
    }
    if (message == kWarnEnd) {
        CGUIElement* button = Find("Track Warning Button");
        if (button)
            m_gui->WritePreference(button, u"warn", 0);
        // Without the button on screen the end warning counts as on, and the pads are still told
        // so.
        const bool warn = button ? m_gui->GetState(button) : true;
        for (const char* pad : {"Pad A", "Pad B", "Pad C", "Pad D"})
            if (CGUIElement* element = Find(pad))
                m_gui->SetPadOption(element, kPadEndWarning, warn);
        return true;
    }
    if (message == kUseOverviewFiller) {
        if (CGUIElement* button = Find("Auto Fill Overviews Button")) {
            m_gui->WritePreference(button, u"filler", 0);
            m_hardware->SetFillersEnabled(m_gui->GetState(button));
        }
        return true;
    }
    // One row for each button whose only job is to keep its state. The persist field is passed on
    // unchanged as the last argument of WritePreference, so a further button of this kind needs a
    // row and no code.
    struct StoredButton {
        int message;
        const char* button;
        const char16_t* key;
        int persist;
    };
    // The library's protection is kept between runs: a restart never silently unprotects it.
    static const StoredButton kStoredButtons[] = {
        {kDeleteMode, "Protect Library Button", u"del_mode", 1},
        {kCustomCrateColumnsButton, "Custom Crate Columns Button", u"custom_crate_columns", 0},
        {kFilterImportPanelButton, "Show All File Types Button", u"filter_import", 0},
    };
    for (const StoredButton& stored : kStoredButtons)
        if (message == stored.message) {
            if (CGUIElement* button = Find(stored.button))
                m_gui->WritePreference(button, stored.key, stored.persist);
            return true;
        }
    if (message == kIncludeSubcrateTracksButton) {
        CGUIElement* button = Find("Include Subcrate Tracks Button");
        // Needs the crate manager as well as the button. Without it the choice is neither applied
        // nor stored, so the setting cannot get ahead of what the library shows.
        if (button && m_library->HasCrateManager()) {
            m_library->ShowSubcrateTracks(m_gui->GetState(button));
            m_gui->WritePreference(button, u"Library_Show_Subcrate_Tracks", 1);
        }
        return true;
    }
    if (message == kImportAACFiles) {
        if (CGUIElement* button = Find("Import AAC Files Button")) {
            m_library->SetMovieToolboxSupport(m_gui->GetState(button));
            m_gui->WritePreference(button, u"Library_Quicktime_Support", 1);
        }
        return true;
    }
    if (message == kHiQualResamplerButton) {
        // A click sends the mouse modifiers: the button's state is the answer then.
        CGUIElement* button = Find("Hi-Quality Resampler Button");
        const bool on = button && sender == button ? m_gui->GetState(button) : value != 0;
        for (int d = 0; d < 4; ++d)
            if (m_decks->HasDecoder(d))
                m_decks->SetHighQualityResampler(d, on);
        SetPreferenceInt32(u"hiQ_Resampler", on, 0);
        SynchronizePreferences();
        return true;
    }
    if (message == kUseAutoGainButton) {
        CGUIElement* button = Find("Use Auto Gain Button");
        // As with the resampler, a click is answered from the button, while another sender puts
        // the wanted state in value. In that second case the button itself is not changed here.
        const bool on = button && sender == button ? m_gui->GetState(button) : value != 0;
        for (const char* knob : {"Song Gain Knob A", "Song Gain Knob B", "Song Gain Knob C", "Song Gain Knob D"})
            if (CGUIElement* element = Find(knob))
                m_gui->SetAutoGain(element, on);
        SetPreferenceInt32(u"Audio_Autogain_On", on, 1);
        SynchronizePreferences();
        return true;
    }
    if (message == kAutogainTargetMenu) {
        if (CGUIElement* menu = Find("Auto Gain Target")) {
            const int n = m_gui->GetSelectedItem(menu);
            for (const char* knob : {"Song Gain Knob A", "Song Gain Knob B", "Song Gain Knob C", "Song Gain Knob D"})
                if (CGUIElement* element = Find(knob))
                    m_gui->SetAutoGainTarget(element, float(n - 5));
            SetPreferenceInt32(u"Audio_Autogain_Value", n, 1);
            SynchronizePreferences();
            m_gui->Redraw(menu);
        }
        return true;
    }
    return false;
}

// Swaps the input modes of A and B along with the inputs. With A relative and B internal, deck 1's
// input setup is read, A is set to internal, the hardware is reversed and B is then set to
// relative. If the hardware already has the wanted state nothing happens, so a repeated message
// does not swap the modes back.
void CScratchSetup::ReverseInputControls()
{
    CGUIElement* reverse = Find("Reverse Input Control");
    if (!reverse || !m_hardware->HasLink())
        return;
    const bool state = m_gui->GetState(reverse);
    if (state == m_hardware->IsReversed())
        return;
    // All six states are taken before anything changes, because the calls below set these same
    // buttons. Reading one later could return a mode that has just been moved across.
    const bool internalA = ButtonState("Internal Mode Button A");
    const bool relativeA = ButtonState("Relative Mode Button A");
    const bool absoluteA = ButtonState("Absolute Mode Button A");
    const bool internalB = ButtonState("Internal Mode Button B");
    const bool relativeB = ButtonState("Relative Mode Button B");
    const bool absoluteB = ButtonState("Absolute Mode Button B");
    if (relativeA)
        m_decks->ReadInputSetup(1);
    if (relativeB)
        m_decks->ReadInputSetup(0);
    if (internalA) {
        SetButton("Internal Mode Button B", true);
        SendAppMessage(kInternalModeB, 1, this);
    }
    if (internalB) {
        SetButton("Internal Mode Button A", true);
        SendAppMessage(kInternalModeA, 1, this);
    }
    // Internal modes are handed over before this switch, relative and absolute ones after it, so
    // that those two are requested with the inputs already exchanged.
    m_hardware->SetReversed(state);
    if (relativeA) {
        SetButton("Relative Mode Button B", true);
        SendAppMessage(kRelativeModeB, 0, this);
    }
    if (absoluteA) {
        SetButton("Absolute Mode Button B", true);
        SendAppMessage(kAbsoluteModeB, 0, this);
    }
    if (relativeB) {
        SetButton("Relative Mode Button A", true);
        SendAppMessage(kRelativeModeA, 0, this);
    }
    if (absoluteB) {
        SetButton("Absolute Mode Button A", true);
        SendAppMessage(kAbsoluteModeA, 0, this);
    }
    // Sent last, when the hardware has been switched and the modes requested, so listeners hear of
    // the reversal only after that.
    SendAppMessage(kInputReverseChanged, 0, this);
}

// Tells the tasks apart by pointer, and at most one branch runs. The test for a non-null task
// keeps an empty task from matching a task pointer that is itself unset.
void CScratchSetup::OnPollingTask(CPollingTask* task)
{
    if (task && task == m_hardwareTask.get()) {
        // The acquire load pairs with a release store by the thread that posts the event, so data
        // written before that store is visible to the handler.
        HandleHardwareEvent(m_pendingHardwareEvent.load(std::memory_order_acquire));
        return;
    }
    for (int deck = 0; deck < 2; ++deck) {
        if (task && task == GetFineSliderTask(deck)) {
            CGUIElement* fine = Find(deck == 0 ? "Fine Slider A" : "Fine Slider B");
            if (!fine || !m_decks->HasDecoder(deck))
                return;
            // The fine slider works with the speed's magnitude and leaves the direction to the
            // play buttons. Its range is set to one percent either side: a velocity of -1 gives
            // 0.99 to 1.01 with the slider at 1.
            const float v = float(std::fabs(m_decks->GetVelocity(deck)));
            m_lastFine[deck] = v;
            m_gui->SetRange(fine, v + 0.01f * v, v - 0.01f * v);
            m_gui->SetValue(fine, v);
            return;
        }
        if (task && task == GetDirectionTask(deck)) {
            if (!m_decks->HasDecoder(deck))
                return;
            const double v = m_decks->GetVelocity(deck);
            const bool slip = m_decks->IsSlipLogicOn(deck);
            // While slip logic is on, both direction buttons go dark. Otherwise exactly one is
            // lit, and a velocity of zero counts as reverse.
            SetButton(deck == 0 ? "Play Forward A" : "Play Forward B", v > 0 && !slip);
            SetButton(deck == 0 ? "Play Reverse A" : "Play Reverse B", !slip && !(v > 0));
            return;
        }
    }
}

// Inside its range the slider sets the velocity; pushed past an end it acts as a permanent pitch
// button. If both ends were flagged, the low one would win.
void CScratchSetup::OnVelocitySlider(int deck)
{
    const bool b = deck != 0;
    CGUIElement* slider = Find(b ? "Velocity Slider B" : "Velocity Slider A");
    if (!slider || !m_decks->HasDecoder(deck))
        return;
    const bool pastLow = m_gui->IsPastEnd(slider, 2);
    const bool pastHigh = m_gui->IsPastEnd(slider, 3);
    if (!pastLow && !pastHigh) {
        CGUIElement* fine = Find(b ? "Fine Slider B" : "Fine Slider A");
        // The fine slider's range is moved to surround the new value, but not while the user is
        // working it, since its range would shift during the drag.
        if (fine && !m_gui->IsActive(fine))
            SetFineSliderRange(fine, m_gui->GetValue(slider), deck);
        // With the fine slider in charge, its value is used even though the coarse slider sent the
        // message. Sliders hold positive speeds, so the sign is added from the reverse button.
        double velocity = (m_useFineSlider && fine) ? m_gui->GetValue(fine) : m_gui->GetValue(slider);
        if (ButtonState(b ? "Play Reverse B" : "Play Reverse A"))
            velocity = -velocity;
        m_decks->SetVelocity(deck, velocity);
        return;
    }
    const int down = b ? kPermanentPitchDownB : kPermanentPitchDownA;
    const int up = b ? kPermanentPitchUpB : kPermanentPitchUpA;
    // Held past the end, the slider sends value 1 as a button press would; let go, it sends 0 and
    // clears the flag, so the next move sets the velocity again. Without the 0 the pitch change
    // would stay on.
    if (m_gui->IsPressed(slider)) {
        SendAppMessage(pastLow ? down : up, 1, this);
        return;
    }
    SendAppMessage(pastLow ? down : up, 0, this);
    m_gui->ClearPastEnd(slider);
}

// Past an end, this slider works the on-screen pitch buttons; within its range it sets the
// velocity, either directly or by way of the velocity slider.
void CScratchSetup::OnFineSlider(int deck)
{
    const bool b = deck != 0;
    CGUIElement* fine = Find(b ? "Fine Slider B" : "Fine Slider A");
    if (!fine)
        return;
    const bool pastLow = m_gui->IsPastEnd(fine, 2);
    const bool pastHigh = m_gui->IsPastEnd(fine, 3);
    if (pastLow || pastHigh) {
        CGUIElement* pitchDown = Find(b ? "Pitch Down B" : "Pitch Down A");
        CGUIElement* pitchUp = Find(b ? "Pitch Up B" : "Pitch Up A");
        if (!pitchDown || !pitchUp)
            return;
        if (m_gui->IsPressed(fine)) {
            // The state test lets only the first message of a drag click the button, since further
            // ones arrive while it is already on. The release below clicks it off again.
            if (pastLow && !m_gui->GetState(pitchDown)) {
                ClickButton(pitchDown, true, true);
                m_gui->Redraw(pitchDown);
            } else if (pastHigh && !m_gui->GetState(pitchUp)) {
                ClickButton(pitchUp, true, true);
                m_gui->Redraw(pitchUp);
            }
        } else {
            CGUIElement* button = pastLow ? pitchDown : pitchUp;
            ClickButton(button, false, false);
            m_gui->Redraw(button);
            m_gui->ClearPastEnd(fine);
        }
        return;
    }
    float v = m_gui->GetValue(fine);
    // Stored before the sign is applied, so the remembered value is always the slider's own
    // reading.
    m_lastFine[b ? 1 : 0] = v;
    if (m_useFineSlider) {
        if (ButtonState(b ? "Play Reverse B" : "Play Reverse A"))
            v = -v;
        m_decks->SetVelocity(deck, v);
        return;
    }
    CGUIElement* slider = Find(b ? "Velocity Slider B" : "Velocity Slider A");
    if (!slider)
        return;
    // When the fine slider is not in charge, its value is copied into the velocity slider and that
    // slider's message is sent. OnVelocitySlider then adds the direction and sets the deck, so
    // this branch must pass the value on without a sign.
    m_gui->SetValue(slider, v);
    SendAppMessage(b ? kVelocitySliderB : kVelocitySliderA, 0, this);
    if (!m_gui->IsActive(fine))
        SetFineSliderRange(fine, m_gui->GetValue(slider), deck);
}

// Lights the chosen range button first, because the factor is then read back from whichever button
// is lit.
void CScratchSetup::OnRangeButton(int message, int deck)
{
    ShowVelocityRangeButtons(message, deck);
    const float r = GetLitRangeFactor(deck);
    const bool b = deck != 0;
    CGUIElement* slider = Find(b ? "Velocity Slider B" : "Velocity Slider A");
    if (!slider)
        return;
    m_gui->ClearControlClickValues(slider);
    // A control-click on the slider should return to the middle of the new range, so the old
    // values are cleared before the new factor is added.
    m_gui->AddControlClickValue(slider, r, r);
    // The slider spans 16 percent either side of the factor: 1 gives 0.84 to 1.16, and 2 gives
    // 1.68 to 2.32. The slider's message follows, so that the deck takes the value it has under
    // the new range.
    m_gui->SetRange(slider, r + 0.16f * r, r - 0.16f * r);
    SendAppMessage(b ? kVelocitySliderB : kVelocitySliderA, 0, this);
    if (CGUIElement* fine = Find(b ? "Fine Slider B" : "Fine Slider A")) {
        SetFineSliderRange(fine, m_gui->GetValue(slider), deck);
        m_gui->SetValue(fine, 1.0f);
    }
}
