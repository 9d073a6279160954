/*
 * Runs one deck's auto loop panel: a sliding row of five length buttons, the arrows that move it,
 * a length indicator and the outline that marks the length chosen by the knob. Button and knob
 * messages, registered in the constructor, arrive in Receive, which changes the loop manager or
 * the decoder. UpdatePanel then reads the state back from them and sets the widgets to match. The
 * panel itself stores little more than the row's offset and whether an outline was drawn. As a
 * task it also repeats the outline while the deck's row is attached.
 */
#include "screens/deck/gui_auto_loop_manager.h"

#include "bus/app_message_ids.h"
#include "deck/virtual_player_manager.h"
#include "deck/auto_loop_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/gui_knob.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "screens/deck/gui_info_display.h"

#include <cmath>
#include <string>

namespace {

// Ordered by length, because the position is the index used by LengthOf and added to the first
// message id. Moving an entry would make a button set another button's length.
constexpr const char16_t* kLengthNames[CGUIAutoLoopManager::kLengths] = {
    u"Auto Loop ThirtyTwoth Button", u"Auto Loop Sixteenth Button", u"Auto Loop Eighth Button",
    u"Auto Loop Fourth Button",      u"Auto Loop Half Button",      u"Auto Loop One Button",
    u"Auto Loop Two Button",         u"Auto Loop Four Button",      u"Auto Loop Eight Button",
    u"Auto Loop Sixteen Button",     u"Auto Loop ThirtyTwo Button"};

constexpr int kSavedLoopSlots = 9;
// Saved slots are 0 to 8, so the number after them is free to mean that none is chosen.
constexpr int kNoLoopSlot = 9;

}  // namespace

// Each index doubles the length: 0 is 1/32 beat, 5 is 1 beat, 10 is 32 beats.
double CGUIAutoLoopManager::LengthOf(int index) { return std::ldexp(1.0, index) / 32.0; }

// The tolerance is far below the smallest gap between two lengths, 1/32, so at most one index
// fits. A length without a button, such as 3 beats, gives -1.
int CGUIAutoLoopManager::IndexOf(double beats)
{
    for (int i = 0; i < kLengths; ++i)
        if (std::fabs(LengthOf(i) - beats) < 0.001)
            return i;
    return -1;
}

// The constructor and the destructor both walk this list, so the same ids are registered and
// removed as long as the deck index stays unchanged in between.
std::vector<int> CGUIAutoLoopManager::Registered() const
{
    std::vector<int> ids = {kUpdateLoopPanel};
    const int first = FirstLengthId();
    for (int i = 0; i < kLengths; ++i)
        ids.push_back(first + i);
    if (m_deckIndex == 0)
        ids.insert(ids.end(), {942, 943, 1004, 1006, 1008, 971, 972, 931});
    else if (m_deckIndex == 1)
        ids.insert(ids.end(), {973, 974, 1005, 1007, 1009, 1002, 1003, 932});
    return ids;
}

CGUIAutoLoopManager::CGUIAutoLoopManager(int deckIndex, CVirtualPlayerManager* manager)
{
    SetDeckIndex(deckIndex);
    SetVirtualPlayerManager(manager ? manager : GetDeckPlayerManager());
    for (int id : Registered())
        RegisterForAppMessage(id, this);
    // The offset preference is read with persist 0: the built-in 0 stands, which the clamp makes 2.
    m_offset = -1;
    // The -1 differs from the request, so the call does not return early. The offset becomes 2 and
    // buttons 2 to 6 are shown, 1/8 to 2 beats.
    SetButtonOffset(0);
    ShowButtonRow(false);
    UpdatePanel();
    ScrollToCurrentLength();
    m_highlightDrawn = false;
    Start();
}

CGUIAutoLoopManager::~CGUIAutoLoopManager()
{
    CTask::Stop(false);
    for (int id : Registered())
        UnregisterFromAppMessage(id, this);
}

// The layout names the two decks' widgets alike but for a final " A" or " B". Other deck indexes
// have no widgets and give null.
CGUIElement* CGUIAutoLoopManager::Find(const char16_t* base) const
{
    if ((m_deckIndex != 0 && m_deckIndex != 1) || !gLayoutManager)
        return nullptr;
    std::u16string name = base;
    name += m_deckIndex == 0 ? u" A" : u" B";
    return gLayoutManager->FindElement(name.c_str());
}

// The cast turns a missing element and one of another class into null alike, so callers need a
// single test.
CGUIButton* CGUIAutoLoopManager::FindButton(const char16_t* base) const
{
    return dynamic_cast<CGUIButton*>(Find(base));
}

CGUIButton* CGUIAutoLoopManager::LengthButton(int index) const
{
    return index >= 0 && index < kLengths ? FindButton(kLengthNames[index]) : nullptr;
}

void CGUIAutoLoopManager::SetButtonOffset(int requested)
{
    if (requested == m_offset)
        return;
    const int old = m_offset;
    // Five buttons show at a time, so 6 is the last offset that fills the row (6 to 10). The lower
    // limit keeps buttons 0 and 1, 1/32 and 1/16 beat, out of the row.
    m_offset = requested < 2 ? 2 : (requested > 6 ? 6 : requested);
    ShowButtonRow(old > requested);
    UpdatePanel();
}

// Walks from the end where buttons disappear, so that the row does not hold six for a moment. From
// offset 3 to 2 it goes downwards and hides button 7 before it shows 2; from 2 to 3 it goes
// upwards and hides 2 before it shows 7.
void CGUIAutoLoopManager::ShowButtonRow(bool down)
{
    for (int step = 0; step < kLengths; ++step) {
        const int i = down ? kLengths - 1 - step : step;
        CGUIButton* button = LengthButton(i);
        if (!button)
            continue;
        if (i >= m_offset && i <= m_offset + 4) {
            button->SetTakesUpSpace(true);
            button->SetVisible(true);
        } else {
            button->SetVisible(false);
            button->SetTakesUpSpace(false);
        }
    }
}

// Moves the row just far enough to reach the current length: with offset 2 and 16 beats (index 9)
// the offset becomes 5, showing 5 to 9. A length that has no button leaves the row alone.
void CGUIAutoLoopManager::ScrollToCurrentLength()
{
    CAutoLoopManager* loops = GetAutoLoopManager();
    if (!loops)
        return;
    const int index = IndexOf(loops->GetLoopLength());
    if (index < 0)
        return;
    if (index < m_offset)
        SetButtonOffset(index);
    else if (index > m_offset + 4)
        SetButtonOffset(index - 4);
}

void CGUIAutoLoopManager::SetAllDisabled(bool disabled)
{
    for (int i = 0; i < kLengths; ++i)
        if (CGUIButton* b = LengthButton(i))
            b->SetDisabled(disabled);
    for (const char16_t* name : {u"Auto Loop Left Button", u"Auto Loop Right Button"})
        if (CGUIButton* b = FindButton(name)) {
            b->SetDisabled(disabled);
            if (disabled)
                b->SetState(false);
        }
    for (const char16_t* name : {u"Save Loop Button", u"Loop Roll Button"})
        if (CGUIButton* b = FindButton(name))
            b->SetDisabled(disabled);
}

void CGUIAutoLoopManager::ShowLength(double beats) const
{
    if (auto* indicator = WidgetFor<CGUIInfoDisplay>(Find(u"Auto Loop Value Indicator"), u"SetAutoLoopValue"))
        indicator->SetAutoLoopValue(beats);
}

void CGUIAutoLoopManager::UpdatePanel()
{
    CAutoLoopManager* loops = GetAutoLoopManager();
    if (!loops)
        return;
    CTurntableDecoder* decoder = GetTurntableDecoder();
    const bool pending = decoder && decoder->IsLoopPending();
    const double length = loops->GetLoopLength();
    ShowLength(length);
    CSongInfo* song = GetSongInfo();
    if (!song) {
        SetAllDisabled(true);
        return;
    }
    const bool noTempo = song->GetBPM() == 0.0;
    // Enables everything first; the steps below then disable the save button and the arrows again
    // where they do not apply, so they must stay after this call. Without a tempo a length in
    // beats has no duration, and all stay disabled.
    SetAllDisabled(noTempo);
    if (noTempo)
        return;
    // A pending loop counts as engaged, so its button is lit while the decoder still waits.
    const bool engaged = loops->IsAutoLoopEngaged() || pending;
    for (int i = 0; i < kLengths; ++i) {
        CGUIButton* button = LengthButton(i);
        if (!button)
            continue;
        const bool lit = engaged && std::fabs(LengthOf(i) - length) < 0.001;
        // Buttons whose state already fits are left alone, which spares them a redraw.
        if (lit != button->GetState()) {
            button->SetState(lit);
            button->SetDirty(true);
        }
    }
    if (decoder) {
        if (CGUIButton* save = FindButton(u"Save Loop Button")) {
            // Looks for one free slot and stops at the first. A slot is taken when both ends are
            // set or when it is locked; one with a start but an end of -1, unlocked, is still
            // free.
            bool full = true;
            for (int slot = 0; slot < kSavedLoopSlots && full; ++slot) {
                const CSongInfo::MarkerValues loop = song->ReadMarker(slot);
                full = (loop.start != -1 && loop.end != -1) || loop.locked;
            }
            save->SetDisabled(full);
        }
    }
    // The arrows go dark at the ends of the range: the left one at offset 2, the right one at
    // offset 6.
    if (CGUIButton* left = FindButton(u"Auto Loop Left Button"); left && m_offset < 3) {
        left->SetDisabled(true);
        left->SetState(false);
    }
    if (CGUIButton* right = FindButton(u"Auto Loop Right Button"); right && m_offset > 5) {
        right->SetDisabled(true);
        right->SetState(false);
    }
    UpdateKnobHighlight();
}

// Pressing the length that is already looping switches the loop off; another length is set first
// and then engaged.
void CGUIAutoLoopManager::PressLengthButton(int id, intptr_t value)
{
    CAutoLoopManager* loops = GetAutoLoopManager();
    const int index = id - FirstLengthId();
    if (!loops || index < 0 || index >= kLengths)
        return;
    // A release does nothing: a click or a MIDI press carries the press flag, or the button is held.
    CGUIButton* button = LengthButton(index);
    if (!button || (!(value & kPressFlag) && !button->IsHeld()))
        return;
    const double length = LengthOf(index);
    if (loops->IsAutoLoopEngaged() && loops->GetLoopLength() == length) {
        loops->ReleaseAutoLoop();
        return;
    }
    loops->SetLoopLength(length);
    loops->EngageAutoLoop();
}

void CGUIAutoLoopManager::SelectByKnob(double v)
{
    CAutoLoopManager* loops = GetAutoLoopManager();
    if (!loops || v > 10.0)
        return;
    // Rounds up to the next index: 4.2 gives 5, which is 1 beat, and 0 or less gives 1/32 beat.
    // Values above 10 were refused above, since no length lies beyond index 10.
    const int k = v <= 0.0 ? 0 : int(std::ceil(v));
    const double length = LengthOf(k);
    if (std::fabs(length - loops->GetLoopLength()) >= 0.001) {
        loops->SetLoopLength(length);
        // The indicator shows the new length at once, also when no loop plays.
        ShowLength(loops->GetLoopLength());
        // A running loop is engaged again to take on the new length; one that is off stays off.
        if (loops->IsAutoLoopEngaged())
            loops->EngageAutoLoop();
    }
}

// Returns true for messages this panel has dealt with. The exceptions are 931 and 932, which
// return false even after the work is done.
bool CGUIAutoLoopManager::Receive(int message, intptr_t value, void*)
{
    const bool deckA = m_deckIndex == 0;
    if (message == kUpdateLoopPanel) {
        // Panels of both decks register this id, so the value says which deck is meant.
        if (value != m_deckIndex)
            return false;
        UpdatePanel();
        return true;
    }
    // No deck test is needed: deck A registers only 931 and deck B only 932.
    if (message == 931 || message == 932) {
        CTurntableDecoder* decoder = GetTurntableDecoder();
        CAutoLoopManager* loops = GetAutoLoopManager();
        if (!decoder)
            return false;
        if (CGUIButton* button = FindButton(u"Auto Loop Button"))
            button->SetState(value != 0);
        if (value != 0) {
            // Without a loop manager the loop falls back to 1 beat.
            decoder->SetAutoLoop(loops ? loops->GetLoopLength() : 1.0);
        } else {
            decoder->SetAutoLoop(0.0);
            decoder->SetLoopActive(false, false);
        }
        if (m_manager)
            m_manager->SetCurrentLoopSlot(m_deckIndex, kNoLoopSlot);
        SendAppMessage(kUpdateLoopPanel, m_deckIndex, this);
        return false;
    }
    const int first = FirstLengthId();
    if (message >= first && message < first + kLengths) {
        PressLengthButton(message, value);
        return true;
    }
    if (message == (deckA ? 942 : 973)) {
        SetButtonOffset(m_offset - 1);
        return true;
    }
    if (message == (deckA ? 943 : 974)) {
        SetButtonOffset(m_offset + 1);
        return true;
    }
    // Changes the length without engaging a loop. Just the indicator is refreshed here; the lit
    // button follows at the next UpdatePanel.
    if (message == (deckA ? 971 : 1002) || message == (deckA ? 972 : 1003)) {
        CVirtualPlayerManager* manager = m_manager ? m_manager : GetDeckPlayerManager();
        CAutoLoopManager* loops = manager ? manager->GetAutoLoopManager(deckA ? 0 : 1) : nullptr;
        if (loops) {
            if (message == 971 || message == 1002)
                loops->HalveLength();
            else
                loops->DoubleLength();
            ShowLength(loops->GetLoopLength());
        }
        return true;
    }
    if (message == (deckA ? 1004 : 1005)) {
        // The knob's own value picks the length (a range of 0 .. 10 reaches every one).
        if (auto* knob = WidgetFor<CGUIKnob>(Find(u"AutoLoopSelect Knob"), u"GetValue"))
            SelectByKnob(double(knob->GetValue()));
        // Scrolling comes first, so that the chosen button is in the row when its outline is
        // drawn.
        ScrollToCurrentLength();
        UpdateKnobHighlight();
        return true;
    }
    if (message == (deckA ? 1008 : 1009)) {
        CAutoLoopManager* loops = GetAutoLoopManager();
        if (!loops)
            return true;
        // The button asks for the auto loop either way, so a saved loop chosen meanwhile is dropped
        // also when the press switches the auto loop off.
        if (CVirtualPlayerManager* manager = GetVirtualPlayerManager())
            manager->SetCurrentLoopSlot(m_deckIndex, kNoLoopSlot);
        if (loops->IsAutoLoopEngaged())
            loops->ReleaseAutoLoop();
        else
            loops->EngageAutoLoop();
        return true;
    }
    return false;
}

// The top edge is drawn one pixel above the bounds, the other three on them: a top of 50 puts the
// line at 49.
void CGUIAutoLoopManager::Outline(CGUIElement* element, uint32_t colour)
{
    const CBigRect b = element->GetBounds();
    RGBColor c;
    SetForeColor(*IntToRGBColor(&c, colour));
    BeginWindowDrawing();
    MovePenTo(b.left, b.top - 1);
    DrawLineTo(b.right, b.top - 1);
    DrawLineTo(b.right, b.bottom);
    DrawLineTo(b.left, b.bottom);
    DrawLineTo(b.left, b.top - 1);
    EndWindowDrawing();
}

void CGUIAutoLoopManager::UpdateKnobHighlight()
{
    CAutoLoopManager* loops = GetAutoLoopManager();
    auto* knob = dynamic_cast<CGUIMIDIAssignableControl*>(Find(u"AutoLoopSelect Knob"));
    CGUIButton* current = loops ? LengthButton(IndexOf(loops->GetLoopLength())) : nullptr;
    if (!loops || !knob || !current)
        return;
    bool assigned = knob->IsAssigned();
    // When the current button has left the screen after an outline was drawn, one more pass runs
    // with the background colour to wipe it. That pass also clears the flag, so later calls return
    // here.
    if (!current->IsAttached()) {
        if (!m_highlightDrawn)
            return;
        assigned = false;
    }
    m_highlightDrawn = current->IsAttached();
    const uint32_t background = CColorManager::GetColor(0) & 0xFFFFFF;
    // The old outline may be round another length's button, so the others are painted over before
    // the current one is marked.
    for (int i = 0; i < kLengths; ++i)
        if (CGUIButton* b = LengthButton(i); b && b != current)
            Outline(b, background);
    Outline(current, assigned ? kAssignedOutline : background);
}

void CGUIAutoLoopManager::Run()
{
    SetTimeStamp(GetMilliseconds());
    // Without a controller only deck A's panel keeps its highlight up to date.
    if (m_deckIndex != 0 && gLayoutManager && gLayoutManager->GetControllerMode() == ControllerMode::kDisconnected)
        return;
    UpdateKnobHighlight();
}

// Gives 1 while the deck's row is attached. Once the row is detached, a flag still set keeps the
// result at 1, which leaves Run the chance to make the wiping pass; afterwards it falls to -1.
float CGUIAutoLoopManager::GetUrgency(uint32_t)
{
    const char16_t* rowName = m_deckIndex == 0 ? u"Deck A Row 8" : u"Deck B Row 8";
    CGUIElement* row =
        (m_deckIndex == 0 || m_deckIndex == 1) && gLayoutManager ? gLayoutManager->FindElement(rowName) : nullptr;
    if (!row)
        return -1.0f;
    if (row->IsAttached())
        return 1.0f;
    return m_highlightDrawn ? 1.0f : -1.0f;
}
