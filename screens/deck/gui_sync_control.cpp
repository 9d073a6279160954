/*
 * Turns deck state into values for controller lamps. One class compares the playing tempi of two
 * decks: GetUrgency reports work while they differ from the stored pair, and GetOutputValue stores
 * the new pair and recomputes the lamp index. The other class polls its deck's sync state in
 * Update, folds it into four classes and sends a colour when the class changes or a resend is due.
 * Its colours come from the skin and are loaded again on kUpdateColors.
 */
#include "screens/deck/gui_sync_control.h"

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/turntable_decoder.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "screens/deck/deck_widget_support.h"

#include <algorithm>
#include <cmath>
#include <string_view>

int BPMMatchLampIndex(double a, double b)
{
    // Written as a negated test so that a NaN tempo also ends here, before the division and the
    // logarithm.
    if (!(a > 0.0) || !(b > 0.0))
        return 0;
    const double d = std::log2(a / b);
    // Dropping the whole octaves leaves a ratio between about 0.71 and 1.41, so 100 against 200
    // counts as equal and gives 6.
    const double f = std::pow(2.0, d - std::round(d));
    const double k = f < 1.0 ? 16.0 : -16.0;
    // The square root spreads small differences over more lamps. For 120 against 126 it is
    // sqrt(0.05) * 16 = 3.58, and adding 6.5 and truncating gives 10; the reverse gives 2. Lamp 6
    // holds up to a difference of about 0.1 percent. Near half an octave the value leaves the
    // scale, hence the clamp.
    const int index = int(std::trunc(std::sqrt(std::max(f, 1.0 / f) - 1.0) * k + 0.5 + 6.0));
    return std::clamp(index, 1, 11);
}

namespace {

// The deck's playing tempo: the song's tempo times its absolute velocity; 0 without a song.
double PlayingBPM(CTurntableDecoder* decoder) { return decoder && decoder->HasSong() ? decoder->GetPitchedBPM() : 0.0; }

}  // namespace

CGUISyncControl::CGUISyncControl()
{
    NameTask(this, u"CGUISyncControl");
    Start();
}

CGUISyncControl::CGUISyncControl(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUISyncControl()
{
    SetAttributes(count, names, values);
}

CGUISyncControl::~CGUISyncControl() { Stop(false); }

void CGUISyncControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    ParseAttributes(count, names, values);
}

void CGUISyncControl::SetDecks(CTurntableDecoder* a, CTurntableDecoder* b)
{
    m_a = a;
    m_b = b;
    // Pushed out at once because GetUrgency reports 0 while a deck is missing, so taking a deck
    // away would not show up there.
    RefreshOutput();
}

float CGUISyncControl::GetUrgency(uint32_t)
{
    if (!m_a || !m_b)
        return 0.0f;
    return (PlayingBPM(m_a) != m_lastA || PlayingBPM(m_b) != m_lastB) ? 1.0f : 0.0f;
}

uint8_t CGUISyncControl::GetOutputValue(int, int)
{
    const double a = PlayingBPM(m_a), b = PlayingBPM(m_b);
    // The stored pair doubles as the cache key and as what GetUrgency compares against, so both
    // tempi must be stored together with the index.
    if (a == m_lastA && b == m_lastB)
        return m_index;
    m_lastA = a;
    m_lastB = b;
    m_index = uint8_t(BPMMatchLampIndex(a, b));
    return m_index;
}

CGUISyncClock::CGUISyncClock()
{
    NameTask(this, u"CGUISyncClock");
    SetResizable(true);
    LoadColours();
    RegisterForAppMessage(kUpdateColors, this);
}

CGUISyncClock::CGUISyncClock(int count, const char16_t* const* names, const char16_t* const* values) : CGUISyncClock()
{
    SetAttributes(count, names, values);
}

CGUISyncClock::~CGUISyncClock() { UnregisterFromAppMessage(kUpdateColors, this); }

void CGUISyncClock::LoadColours()
{
    m_autoTempo = SkinColour(u"kRGBAutoTempoButton");
    m_fullSync = SkinColour(u"kRGBFullSyncButton");
    m_armed = SkinColour(u"kRGBArmedSyncButton");
    m_background = m_backgroundSet ? m_backgroundAttribute : SkinColour(u"kRGBInfoDisplay");
}

void CGUISyncClock::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i)
        if (names[i] && std::u16string_view(names[i]) == u"background") {
            m_backgroundAttribute = CColorManager::ParseColor(values[i]);
            m_backgroundSet = true;
            m_background = m_backgroundAttribute;
        }
}

bool CGUISyncClock::Receive(int message, intptr_t, void*)
{
    if (message == kUpdateColors) {
        m_backgroundSet = false;  // the profile's background again
        LoadColours();
        // The sync class may be unchanged while its colour is new; the flag makes the next Update
        // send it anyway.
        m_resend = true;
    }
    return false;
}

void CGUISyncClock::Update()
{
    CGUITaskElement::Update();
    CTurntableDecoder* decoder = GetTurntableDecoder();
    if (!decoder)
        return;
    const int state = decoder->GetSyncState();
    // States 2 and 3 share one colour, 4 and 5 have their own, and the remaining states use the
    // background.
    const int cls = state == 4 ? 4 : (state == 5 ? 5 : ((state == 2 || state == 3) ? 2 : 0));
    if (cls != m_class || m_resend) {
        m_class = cls;
        const uint32_t colour = cls == 5 ? m_fullSync : (cls == 4 ? m_armed : (cls == 2 ? m_autoTempo : m_background));
        // A float holds any 24-bit integer exactly, so the masked colour survives the conversion.
        SendUserIOMessage(kBeatSyncBackground, NewUserIOFloatMessage(kBeatSyncBackground, GetDeckSet(), GetDeckIndex(),
                                                                     float(colour & 0xFFFFFF), 0));
        m_lastSent = colour & 0xFFFFFF;
        m_resend = false;
        SetDirty(true);
    }
    const double beat = decoder->HasBeatGrid() ? decoder->GetBeatPhase() : (decoder->IsStopped() ? 0.0 : 1.0);
    if (beat != m_beat) {
        m_beat = beat;
        SetDirty(true);
    }
}

void CGUISyncClock::Draw()
{
    FillRectWithColour(m_bounds, m_background);
    SetDirty(false);
}
