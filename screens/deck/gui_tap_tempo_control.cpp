/*
 * Shows a deck's tempo in a field that also takes taps, and drives a hardware tap button that
 * works with that field. A mouse press on the field goes out as a kTapTempo message; tap state and
 * tapped tempo come back through OnOutput. Update polls the deck's own tempo, and Compose picks
 * text and colour from both sources just before drawing. The hardware button finds its field by
 * name, reads the tap state from it, and in Run decides whether a press was a long hold or the end
 * of a tapping series.
 */
#include "screens/deck/gui_tap_tempo_control.h"

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/turntable_decoder.h"
#include "deck/velocity_manager.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_info.h"
#include "screens/deck/deck_widget_support.h"

#include <cmath>
#include <string_view>

namespace {
constexpr int kValueStyle = 5;
}

CGUITapTempoControl::CGUITapTempoControl()
{
    NameTask(this, u"CGUITapTempoControl");
    SetResizableHV(false, true);
}

CGUITapTempoControl::CGUITapTempoControl(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUITapTempoControl()
{
    SetAttributes(count, names, values);
}

void CGUITapTempoControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    SetOutputAttributes(count, names, values);
    CGUIMIDIAssignableControl::SetAttributes(count, names, values);
    ParseAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        // A null name becomes an empty view, which matches neither attribute.
        const std::u16string_view n(names[i] ? names[i] : u"");
        if (n == u"text_color") {
            const int index = CColorManager::FindColor(values[i]);
            // An unknown colour name yields a negative index; falling back to 0 keeps the later
            // GetColor call away from it.
            m_textColourIndex = index >= 0 ? index : 0;
        } else if (n == u"bottom_line") {
            m_bottomLine = AttributeIsTrue(values[i]);
        }
    }
    // The two outputs of the tap-tempo controller for this deck (left again when the field goes).
    RegisterFor(kTapTempoBPM, GetDeckIndex(), GetDeckSet());
    RegisterFor(kTapTempoState, GetDeckIndex(), GetDeckSet());
}

void CGUITapTempoControl::OnOutput(UserIO_MessageData* record)
{
    if (!record)
        return;
    // The pad is marked dirty only on a real change, so repeated outputs with the same value cost
    // no redraw.
    if (record->event == kTapTempoState && record->GetInt() != m_tapState) {
        m_tapState = record->GetInt();
        SetDirty(true);
    } else if (record->event == kTapTempoBPM && record->GetFloat() != m_tappedBPM) {
        m_tappedBPM = record->GetFloat();
        SetDirty(true);
    }
}

void CGUITapTempoControl::Update()
{
    // With a redraw pending the polling waits. Draw clears the flag, and the next pass picks up a
    // tempo that changed in between.
    if (IsDirty())
        return;
    CTurntableDecoder* decoder = GetTurntableDecoder();
    double shown = 0.0;
    bool gridFilled = false;
    if (decoder) {
        CVelocityManager& velocity = decoder->GetVelocityManager();
        // In sync state 1 without a tempo range the velocity manager supplies the tempo; otherwise
        // the decoder does. Without a decoder the value stays 0, which Compose shows as TAP.
        shown = (decoder->GetSyncState() == 1 && !decoder->UsesTempoRange()) ? velocity.GetPitchedBPM()
                                                                             : decoder->GetPitchedBPM();
        if (CBeatGridHolder* holder = velocity.GetBeatGridHolder())
            gridFilled = !holder->IsEmpty();
    }
    if (shown != m_shownBPM) {
        m_shownBPM = shown;
        SetDirty(true);
    }
    if (gridFilled != m_gridLabel) {
        m_gridLabel = gridFilled;
        SetDirty(true);
    }
}

// Rebuilds the text from scratch for each draw. A tap state outside 0..4 leaves both strings
// empty, and Draw then paints just the background and the optional bottom line.
void CGUITapTempoControl::Compose()
{
    m_label.clear();
    m_value.clear();
    m_valueColour = SkinColour(u"kRGBDeckText");
    switch (m_tapState) {
    case 0:
        // No tempo or no song: the field invites a tap, in the border colour instead of the deck
        // text colour that state 1 uses.
        if (m_shownBPM == 0.0 || !GetSongInfo()) {
            m_value = u"TAP";
            m_valueColour = SkinColour(u"kRGBInfoDisplayBorder");
        } else {
            m_label = (IsBeatGridModeEnabled() && m_gridLabel) ? u"GRID BPM" : u"BPM";
            // Two decimals at all times, so 128 appears as 128.00.
            m_value = FormatText("%4.2f", m_shownBPM);
            m_valueColour = CColorManager::GetColor(m_textColourIndex);
        }
        break;
    case 1:
        m_value = u"TAP";
        break;
    case 2:
        m_value = u"...";
        break;
    case 3:
    case 4:
        m_value = FormatText("%4.2f", m_tappedBPM);
        break;
    default:
        break;
    }
}

void CGUITapTempoControl::Draw()
{
    Compose();
    FillRectWithColour(m_bounds, SkinColour(u"kRGBInfoDisplay"));
    if (!m_label.empty()) {
        CBigRect text(m_bounds.left - 1, m_bounds.top, m_bounds.right - 1, m_bounds.bottom);
        DrawStyledText(CBigRect(text.left, text.top, text.right, text.top + 12), m_label, 8, 0xCCCCCC, 2);
        // The value's box starts 9 pixels down while the label's box is 12 high, so the two
        // overlap by 3 pixels.
        DrawStyledText(CBigRect(text.left, text.top + 9, text.right, text.bottom), m_value, kValueStyle, m_valueColour,
                       2 | 4);
    } else if (!m_value.empty()) {
        DrawStyledText(m_bounds, m_value, kValueStyle, m_valueColour, 12);
    }
    // Drawn after the text so that the one-pixel line stays visible where the two meet.
    if (m_bottomLine)
        FillRectWithColour(CBigRect(m_bounds.left, m_bounds.bottom - 1, m_bounds.right, m_bounds.bottom),
                           SkinColour(u"kRGBDeckBackground"));
    SetDirty(false);
}

bool CGUITapTempoControl::MouseDown(const GUIPoint*, uint32_t)
{
    // Sends 1 for the press, and MouseUp sends 0 for the release. The tap state is not touched
    // here; it changes when OnOutput receives it.
    SendUserIOMessage(kTapTempo, NewUserIOIntMessage(kTapTempo, 0, GetDeckIndex(), 1, 0));
    return true;
}

bool CGUITapTempoControl::MouseUp(const GUIPoint*, uint32_t)
{
    SendUserIOMessage(kTapTempo, NewUserIOIntMessage(kTapTempo, 0, GetDeckIndex(), 0, 0));
    return true;
}

void CGUITapTempoControl::MIDIInput(float value, uint32_t, const MIDIMessageRecord*)
{
    m_pressed = value != 0.0f;
    RefreshOutput();
}

// Reserves room for three digits, a point and two decimals, so the width does not depend on the
// tempo shown.
int32_t CGUITapTempoControl::GetLayoutWidth() { return StyledTextWidth(u"888.88", kValueStyle) + 8; }

int32_t CGUITapTempoControl::GetLayoutHeight() { return GetTextStyleSize(kValueStyle) + 15; }

CGUITapTempoHardwareControl::CGUITapTempoHardwareControl()
{
    NameTask(this, u"CGUITapTempoHardwareControl");
    m_pressTime = GetMilliseconds();
    Start();
}

CGUITapTempoHardwareControl::CGUITapTempoHardwareControl(int count, const char16_t* const* names,
                                                         const char16_t* const* values)
    : CGUITapTempoHardwareControl()
{
    SetAttributes(count, names, values);
}

CGUITapTempoHardwareControl::~CGUITapTempoHardwareControl() { Stop(false); }

void CGUITapTempoHardwareControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIButton::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i)
        if (names[i] && std::u16string_view(names[i]) == u"deck_id")
            m_deck = AttributeToInt(values[i]);
}

CGUITapTempoControl* CGUITapTempoHardwareControl::TapField()
{
    // Looked up by name on each call. The cast gives null when the element found is not a tap
    // field, so callers test the result. Any m_deck other than 0 selects field B.
    return dynamic_cast<CGUITapTempoControl*>(FindLayoutElement(m_deck == 0 ? u"Tap Tempo A" : u"Tap Tempo B"));
}

void CGUITapTempoHardwareControl::SetState(bool on)
{
    CGUIButton::SetState(on);
    // Each press restarts the clock that Run measures from, so steady tapping keeps postponing the
    // end of the series. Without a field nothing is waited for.
    if (on && TapField()) {
        m_waiting = true;
        m_pressTime = GetMilliseconds();
    }
}

// Besides giving the urgency, this keeps the button's lamp up to date: on while the deck has no
// song or the song has no tempo, off otherwise. The output is set just when it differs. The
// urgency is 1 during tap states 1 to 4.
float CGUITapTempoHardwareControl::GetUrgency(uint32_t)
{
    CGUITapTempoControl* field = TapField();
    if (!field)
        return -1.0f;
    CSongInfo* song = field->GetSongInfo();
    const int wanted = (song && song->GetBPM() != 0.0) ? kMIDIOutOff : kMIDIOutOn;
    if (GetOutputState() != wanted)
        SetOutputState(wanted);
    const int state = field->GetTapState();
    return (state >= 1 && state <= 4) ? 1.0f : -1.0f;
}

void CGUITapTempoHardwareControl::Run()
{
    CGUITapTempoControl* field = TapField();
    if (!m_waiting || !field)
        return;
    const uint32_t t = MillisecondsBetween(m_pressTime, GetMilliseconds());
    const double bpm = field->GetTappedBPM();
    // Tested before the tapping timeout: a button still held past the limit becomes a request to
    // focus the library selector. Clearing m_waiting ends the wait, so that press does not also
    // set the tempo.
    if (GetState() && t > m_holdLimit) {
        CGUIButton::SetState(false);
        m_waiting = false;
        // The bpm test comes first and guards the division. At 128 BPM a beat is cut to 468 ms, so
        // the wait ends after more than 2340 ms. Until a tempo has been tapped, this branch cannot
        // end the wait.
        PostAppMessage(kFocusOnLibrarySelector, 0, this);
    } else if (bpm > 0.0 && double(t) > 5.0 * std::trunc(60000.0 / bpm)) {
        // Five beats of the tapped tempo without a new tap: the tapping is over.
        if (field->GetTapState() == 3)
            SendAppMessage(m_deck == 0 ? kTapTempoSetA : kTapTempoSetB, 0, this);
        // Runs for the other tap states too: the wait ends and the button goes off, but no set
        // message is sent.
        CGUIButton::SetState(false);
        m_waiting = false;
    }
}
