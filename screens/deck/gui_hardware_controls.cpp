/*
 * Links on-screen deck buttons and lamps with the deck's turntable decoder. The play and cue
 * buttons poll the decoder in Run and set their own lamps, while their SetState overrides carry a
 * press to the deck. A small bar shows the average speed. For Denon controllers, Receive turns
 * button messages into loop, key lock and pitch range actions, and Run times the long press and
 * lights the two loop buttons. The decoder and the player manager are fetched at each use and may
 * be null.
 */
#include "screens/deck/gui_hardware_controls.h"
#include "bus/controller_mode.h"

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/deck_hooks.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/drawing_utilities.h"
#include "foundation/preferences.h"
#include "gui/gui_slider.h"
#include "gui/layout_manager.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "screens/deck/deck_widget_support.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace {

// Takes the first deck_id in the list. Callers pass the current deck index as the fallback, so
// attributes without a deck_id leave the deck unchanged.
int DeckIdAttribute(int count, const char16_t* const* names, const char16_t* const* values, int fallback)
{
    for (int i = 0; i < count; ++i)
        if (names[i] && std::u16string_view(names[i]) == u"deck_id")
            return AttributeToInt(values[i]);
    return fallback;
}

}  // namespace

// Both edges are rounded to the nearest pixel: s = 0.5, q = 0.8 and width = 101 give end 51 and
// trusted 40. Clamping both factors keeps trusted between 0 and end, and end within the width, so
// the two parts can be painted side by side.
void QualityBarExtent(double s, double q, int width, int* end, int* trusted)
{
    s = std::min(1.0, std::max(0.0, s));
    q = std::min(1.0, std::max(0.0, q));
    *end = int(std::trunc(s * width + 0.5));
    *trusted = int(std::trunc(s * q * width + 0.5));
}

CGUIPlayPauseHardwareControl::CGUIPlayPauseHardwareControl()
{
    NameTask(this, u"CGUIPlayPauseHardwareControl");
    Start();
}

CGUIPlayPauseHardwareControl::CGUIPlayPauseHardwareControl(int count, const char16_t* const* names,
                                                           const char16_t* const* values)
    : CGUIPlayPauseHardwareControl()
{
    SetAttributes(count, names, values);
}

// Stops the task while this class's part of the object, and with it the Run override, still
// exists.
CGUIPlayPauseHardwareControl::~CGUIPlayPauseHardwareControl() { Stop(false); }

void CGUIPlayPauseHardwareControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIButton::SetAttributes(count, names, values);
    SetDeckIndex(DeckIdAttribute(count, names, values, GetDeckIndex()));
    // A manager that was set earlier is kept; the common one fills in when there is none.
    if (!GetVirtualPlayerManager())
        SetVirtualPlayerManager(GetDeckPlayerManager());
}

void CGUIPlayPauseHardwareControl::Run()
{
    if (CTurntableDecoder* d = GetTurntableDecoder()) {
        // 0 is running, 1 stopped away from the cue point, 2 stopped on it and 3 a cue preview.
        // The lamp flashes for 1, is dark for 2 and lit for 0 and 3.
        int state;
        if (d->IsStopped())
            state = d->IsAtCuePoint() ? 2 : 1;
        else
            state = d->IsCuePreviewing() ? 3 : 0;
        // The lamp is set on a change of state and not on every pass, so the flashing is not
        // started anew each time.
        if (state != m_transport) {
            m_transport = state;
            if (state == 1) {
                SetFlashing(true);
                // The base method is called by name here and below: this class's own SetState
                // would toggle the deck.
                CGUIButton::SetState(false);
            } else if (state == 2) {
                CGUIButton::SetState(false);
                SetFlashing(false);
            } else {
                SetFlashing(false);
                CGUIButton::SetState(true);
            }
            SetDirty(true);
        }
    }
    CGUIButton::Update();
    CGUIButton::Run();
}

void CGUIPlayPauseHardwareControl::SetState(bool on)
{
    CGUIButton::SetState(on);
    // The deck's new state comes from the decoder and not from `on`: a stopped deck starts and a
    // running one stops, even while the lamp is dark or flashing. Run sets the lamp again when it
    // sees the transport state change.
    if (CTurntableDecoder* d = GetTurntableDecoder())
        d->SetStopped(!d->IsStopped(), true);
}

CGUIQualityIndicator::CGUIQualityIndicator()
{
    NameTask(this, u"CGUIQualityIndicator");
    SetBounds(0, 0, 8, 4);
    SetResizableHV(true, false);
}

CGUIQualityIndicator::CGUIQualityIndicator(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIQualityIndicator()
{
    SetAttributes(count, names, values);
}

void CGUIQualityIndicator::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
}

void CGUIQualityIndicator::Draw()
{
    FillRectWithColour(m_bounds, 0x181818);
    if (CTurntableDecoder* d = GetTurntableDecoder()) {
        // The decoder publishes no separate signal quality for the platter: every measured speed counts.
        const double q = 1.0;
        int end = 0, trusted = 0;
        // Speeds of 1 and above fill the bar, 0 and below leave it empty; at the initial width of
        // 8 pixels a speed of 0.5 fills 4. With q at 1 both edges coincide, so the grey strip is
        // the whole bar.
        QualityBarExtent(d->GetAverageSpeed(), q, m_bounds.Width(), &end, &trusted);
        if (end > trusted) {
            const uint32_t red = uint32_t(std::trunc((1.0 - q) * 51.0 + 204.0)) << 16;
            FillRectWithColour(CBigRect(m_bounds.left + trusted, m_bounds.top, m_bounds.left + end, m_bounds.bottom),
                               red);
        }
        FillRectWithColour(CBigRect(m_bounds.left, m_bounds.top, m_bounds.left + trusted, m_bounds.bottom), 0x666666);
    }
    SetDirty(false);
}

CGUICueHardwareControl::CGUICueHardwareControl()
{
    NameTask(this, u"CGUICueHardwareControl");
    Start();
}

CGUICueHardwareControl::CGUICueHardwareControl(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUICueHardwareControl()
{
    SetAttributes(count, names, values);
}

CGUICueHardwareControl::~CGUICueHardwareControl() { Stop(false); }

void CGUICueHardwareControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIButton::SetAttributes(count, names, values);
    SetDeckIndex(DeckIdAttribute(count, names, values, GetDeckIndex()));
    if (!GetVirtualPlayerManager())
        SetVirtualPlayerManager(GetDeckPlayerManager());
}

void CGUICueHardwareControl::Run()
{
    if (CTurntableDecoder* d = GetTurntableDecoder()) {
        // The order of the tests matters: a deck paused on its cue point is also stopped, and has
        // to come out as 2 and not 4. State 1 is left for a deck that simply plays.
        int state = 1;
        if (d->IsAtCuePoint())
            state = 2;
        else if (d->IsCuePreviewing())
            state = 3;
        else if (d->IsStopped() || d->IsScratching())
            state = 4;
        if (state != m_cueState) {
            m_cueState = state;
            SetFlashing(false);
            // Only state 2 lights the lamp. The base method is named because this class's SetState
            // would send a cue event to the deck.
            CGUIButton::SetState(state == 2);
            SetDirty(true);
        }
    }
    CGUIButton::Update();
    CGUIButton::Run();
}

void CGUICueHardwareControl::SetState(bool on)
{
    if (!GetTurntableDecoder())
        return;
    // The base SetState is not called, so the lamp does not follow the press itself but the cue
    // state that Run reads. Press and release both go out, as 1 and 0, under the event that fits
    // the connected controller.
    const bool denon = GetCurrentControllerMode() == ControllerMode::kDenonHCX;
    const int event = denon ? kCueDenon : kCue;
    SendUserIOMessage(event, NewUserIOIntMessage(event, 0, GetDeckIndex(), on ? 1 : 0, 0));
}

CGUIDenonControls::CGUIDenonControls()
{
    NameTask(this, u"CGUIDenonControls");
    m_flipTime = m_rangeTime = GetMilliseconds();
}

CGUIDenonControls::CGUIDenonControls(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIDenonControls()
{
    SetAttributes(count, names, values);
}

CGUIDenonControls::~CGUIDenonControls()
{
    Register(false);
    Stop(false);
}

// Does nothing if the wanted state is already reached, so calls need not be paired. The ids of the
// two decks alternate, which is why one deck's six messages lie two apart. They are worked out
// from m_registeredDeck and not from the current deck index, so that exactly the ids registered
// before are withdrawn.
void CGUIDenonControls::Register(bool on)
{
    if (m_registered == on)
        return;
    const int first = m_registeredDeck == 0 ? kDenonFlipButtonA : kDenonFlipButtonB;
    for (int k = 0; k < 6; ++k) {
        if (on)
            RegisterForAppMessage(first + 2 * k, this);
        else
            UnregisterFromAppMessage(first + 2 * k, this);
    }
    m_registered = on;
}

void CGUIDenonControls::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i)
        if (names[i] && std::u16string_view(names[i]) == u"deck_id") {
            // The old deck's messages are dropped before m_registeredDeck changes, since Register
            // derives the ids from it. The task starts here too, so controls without a deck_id
            // neither listen nor run.
            SetDeckIndex(AttributeToInt(values[i]));
            Register(false);
            m_registeredDeck = GetDeckIndex();
            Register(true);
            Start();
        }
}

void CGUIDenonControls::SetDeckIndex(int index)
{
    CDeckComponent::SetDeckIndex(index);
    // A deck whose range flag is set starts with the wide range.
    if (RangeFlag() == 1)
        SetSliderRange(true);
}

int CGUIDenonControls::RangeFlag() const
{
    // Like every Denon setting, the flag is not kept between runs (persist 0).
    int flag = 0;
    GetPreferenceInt(GetDeckIndex() == 0 ? u"DenonUsesMaxSliderRangeA" : u"DenonUsesMaxSliderRangeB", &flag, 0);
    return flag;
}

// The wide range is 16 percent either way (1.16 to 0.84), the other one 8 percent (1.08 to 0.92).
// A layout without the slider is left alone.
void CGUIDenonControls::SetSliderRange(bool wide)
{
    std::u16string name(u"Half Range Velocity Slider");
    name += GetDeckIndex() == 0 ? u" A" : u" B";
    if (auto* slider = gLayoutManager ? gLayoutManager->FindElementAs<CGUISlider>(name.c_str()) : nullptr) {
        if (wide)
            slider->SetRange(1.16f, 0.84f);
        else
            slider->SetRange(1.08f, 0.92f);
    }
}

// Deck 0 uses the layout names ending in " A", any other deck those ending in " B". The result is
// null if the layout has no such element or it is not a button, so callers have to check it.
CGUIButton* CGUIDenonControls::Button(const char16_t* base)
{
    std::u16string name(base);
    name += GetDeckIndex() == 0 ? u" A" : u" B";
    return dynamic_cast<CGUIButton*>(FindLayoutElement(name.c_str()));
}

void CGUIDenonControls::ClearSlot(int slot)
{
    // The clear message carries no slot number, so the slot is made the current one first.
    // Clearing also ends the flip mode: the next loop button press acts normally unless flip is
    // pressed again.
    if (CVirtualPlayerManager* manager = GetVirtualPlayerManager())
        manager->SetCurrentLoopSlot(GetDeckIndex(), slot);
    SendAppMessage(GetDeckIndex() == 0 ? kClearLoopA : kClearLoopB, 0, this);
    m_flip = false;
}

void CGUIDenonControls::SwitchRange()
{
    // The deck's half-range pitch slider (where the layout has one) takes the other range.
    const int flag = RangeFlag();
    // A flag of 0 means the narrow range is in use, so the slider goes wide and 1 is stored; the
    // next call reads 1 and goes back.
    SetSliderRange(flag == 0);
    SetPreferenceInt(GetDeckIndex() == 0 ? u"DenonUsesMaxSliderRangeA" : u"DenonUsesMaxSliderRangeB", flag == 0 ? 1 : 0,
                     0);
}

bool CGUIDenonControls::Receive(int message, intptr_t, void*)
{
    if (message < kDenonFlipButtonA || message > kDenonToggleVelocitySliderRangeB)
        return false;
    // Halving the offset drops the deck: offsets 4 and 5 both give action 2. The deck is known
    // anyway, as Register asks for the messages of one deck.
    const int action = (message - kDenonFlipButtonA) / 2;  // 0 flip, 1 A1, 2 A2, 3 B, 4 exit, 5 range
    CTurntableDecoder* d = GetTurntableDecoder();
    CVirtualPlayerManager* manager = GetVirtualPlayerManager();
    const int deck = GetDeckIndex();
    const uint32_t now = GetMilliseconds();
    // The message does not say whether the button went down or up, so the state is read from the
    // layout button. A button the layout lacks counts as not pressed.
    auto on = [&](const char16_t* base) {
        CGUIButton* b = Button(base);
        return b && b->GetState();
    };
    switch (action) {
    case 0:
        m_flip = on(u"Denon Flip Button");
        if (m_flip)
            m_flipTime = now;
        break;
    case 1:
    case 2: {
        const int slot = action - 1;
        if (!on(action == 1 ? u"Denon A1 Button" : u"Denon A2 Button"))
            break;
        if (m_flip) {
            ClearSlot(slot);
        } else if (d) {
            // On a change of slot the loop is switched off while its own slot is still current,
            // and only then is the new slot selected.
            if (manager && manager->GetCurrentLoopSlot(deck) != slot) {
                d->SetLoopActive(false, false);
                manager->SetCurrentLoopSlot(deck, slot);
            }
            PostAppMessage(kUpdateLoopPanel, deck, this);
            // A slot that holds a loop starts it; an empty one takes a new loop start, which the B
            // button completes with SetLoopOut.
            if (d->IsSavedLoopValid(slot))
                d->SetLoopActive(true, true);
            else
                d->SetLoopIn();
        }
        break;
    }
    case 3:
        if (!on(u"Denon B Button"))
            break;
        // With flip on, B clears whichever slot is current. The 9 has no effect, since without a
        // manager ClearSlot skips the slot selection.
        if (m_flip)
            ClearSlot(manager ? manager->GetCurrentLoopSlot(deck) : 9);
        else if (d)
            d->SetLoopOut();
        break;
    case 4:
        if (!on(u"Denon Exit Reloop Button") || !d)
            break;
        // One button leaves a running loop or goes back into it. Flip changes nothing but the
        // second argument of the return.
        if (d->IsLoopActive())
            d->SetLoopActive(false, false);
        else
            d->SetLoopActive(true, !m_flip);
        PostAppMessage(kUpdateLoopPanel, deck, this);
        break;
    case 5: {
        // Press and release share this case. The press notes the time; a release before kHoldMs
        // has passed works the key lock, while a longer hold makes Run switch the pitch range and
        // clear m_rangeHeld, so that the release finds nothing to do.
        const bool held = on(u"Denon Toggle Velocity Slider Range");
        if (held) {
            m_rangeTime = now;
        } else if (m_rangeHeld) {
            if (CGUIButton* keyLock = Button(u"Key Lock Button")) {
                // A key lock button bound to the deck's key lock event is pressed and let go as a
                // click would (its lamp then follows the deck); one with a plain event is inverted
                // and sends it.
                if (keyLock->SendUserIOValue(false, true, 0)) {
                    keyLock->SendUserIOValue(false, false, 0);
                } else {
                    keyLock->SetState(!keyLock->GetState());
                    keyLock->SendEvent(0, 0);
                }
            }
        }
        m_rangeHeld = held;
        break;
    }
    default:
        break;
    }
    return true;
}

void CGUIDenonControls::Run()
{
    SetTimeStamp(GetMilliseconds());
    // The range switches while the button is still down, without waiting for the release.
    if (m_rangeHeld && MillisecondsBetween(m_rangeTime, GetMilliseconds()) > kHoldMs) {
        SwitchRange();
        m_rangeHeld = false;  // the release that follows does nothing
    }
    CGUIButton* a1 = Button(u"Denon A1 Button");
    CGUIButton* a2 = Button(u"Denon A2 Button");
    CTurntableDecoder* d = GetTurntableDecoder();
    CVirtualPlayerManager* manager = GetVirtualPlayerManager();
    // Without a decoder, a song or a manager, slot is -1 and matches neither button, and both
    // lamps go dark.
    const bool ready = d && d->GetSong() && manager;
    const int slot = ready ? manager->GetCurrentLoopSlot(GetDeckIndex()) : -1;
    const bool looping = ready && (d->IsLoopActive() || d->IsLoopPending());
    for (int k = 0; k < 2; ++k) {
        CGUIButton* b = k == 0 ? a1 : a2;
        if (!b)
            continue;
        // A lit button means its slot holds a saved loop. It flashes if that slot is also the
        // current one and its loop is active or pending: with loops in both slots and slot 1
        // looping, A1 is steady and A2 flashes.
        const bool set = ready && d->IsSavedLoopValid(k);
        b->SetState(set);
        b->SetFlashing(set && slot == k && looping);
    }
}
