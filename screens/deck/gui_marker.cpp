/*
 * Shows one cue point of the deck's song as a row: number, cue button, colour swatch, time and an
 * add/delete button. The row keeps no copy of the cue; messages mostly just mark it dirty, and
 * Draw reads the cue from the song and sets its children to match. The buttons send their own
 * events, while a press on the swatch opens a colour picker whose choice returns as a message and
 * is written to the song. A paged output decides whether the row is visible, and the new layout
 * that follows is requested from Draw.
 */
#include "screens/deck/gui_marker.h"

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_displays.h"
#include "gui/gui_widgets.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "screens/deck/deck_widget_support.h"

#include <string_view>

// Hues in order round the colour wheel, as 0xRRGGBB. Build places entry i at (i % 3, i / 3), so
// entry 7 goes to (1, 2); the length has to match the picker's 3 x 6 cells.
const uint32_t CGUIMarker::kSwatches[18] = {0xcc0000, 0xcc4400, 0xcc8800, 0xcccc00, 0x88cc00, 0x44cc00,
                                            0x00cc00, 0x00cc44, 0x00cc88, 0x00cccc, 0x0088cc, 0x0044cc,
                                            0x0000cc, 0x4400cc, 0x8800cc, 0xcc00cc, 0xcc0088, 0xcc0044};

namespace {

// Constructor and destructor both walk this list, which keeps registrations and removals in step.
const int kMessages[] = {kUnifiedCuesAndLoopsMode, kSongMarkerChanged, kChangedSongDeck, kUpdateColors};

}  // namespace

// Creates no children, which is why the methods that use them test for null first.
CGUIMarker::CGUIMarker()
{
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
    m_emptyColour = SkinColour(u"kRGBButton");
    SetVirtualPlayerManager(GetDeckPlayerManager());
}

CGUIMarker::CGUIMarker(int count, const char16_t* const* names, const char16_t* const* values) : CGUIMarker()
{
    // The attributes come first because Build needs the cue number and the deck. WireButtons,
    // called from there, finds no buttons yet and returns; Build calls it again.
    SetAttributes(count, names, values);
    Build();
}

CGUIMarker::~CGUIMarker()
{
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
    if (m_registered)
        UnregisterUserOutputReceiver(kCuePointOffset, &m_output, GetDeckIndex(), GetDeckSet());
}

void CGUIMarker::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUIHorizontalFlowContainer::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i)
        if (names[i] && std::u16string_view(names[i]) == u"number") {
            // The number is kept twice: as text for the buttons' "userio_property", and as a
            // zero-based integer for looking up the cue in the song.
            m_numberText = values[i] ? values[i] : u"0";
            m_number = AttributeToInt(values[i]);
        }
    if (m_registered)
        UnregisterUserOutputReceiver(kCuePointOffset, &m_output, GetDeckIndex(), GetDeckSet());
    RegisterUserOutputReceiver(kCuePointOffset, &m_output, GetDeckIndex(), GetDeckSet());
    m_registered = true;
    WireButtons();
}

void CGUIMarker::Build()
{
    const uint32_t panel = SkinColour(u"kRGBPanelBackground");
    // The cue's number, counted from 1, and its time in the medium digit strip (tenths) stand on the
    // panel like the buttons: in our skins the button colour is a light grey that would drown the
    // light digits.
    const int panelIndex = CColorManager::FindColor(u"kRGBPanelBackground");
    auto* number = new CGUIDisplayDigits();
    number->SetSize(18, 18);
    number->SetInteger(true);
    number->SetValue(m_number + 1);
    // The number and time cells are given colour indices, the buttons plain colour values; that is
    // why OnMessage sets the buttons again when the colours change.
    number->SetInnerColorIndex(panelIndex);
    number->SetFrameColorIndex(panelIndex);
    number->SetTextColorIndex(CColorManager::FindColor(u"kRGBText"));
    number->SetInnerColor(panel);
    number->SetFrameColor(panel);
    m_numberCell = number;
    m_cueButton =
        new CGUIButton(u"bCuePoint_Play_OFF.png", u"bCuePoint_Play_ON.png", u"bCuePoint_Play_DISABLED.png", nullptr);
    m_cueButton->SetBackgroundColor(panel);
    // The swatch is a button only for its place and frame: Draw paints the cue's colour over its
    // middle, and MouseDown handles a press on it before the button could.
    m_swatch =
        new CGUIButton(u"bCuePoint_Play_OFF.png", u"bCuePoint_Play_ON.png", u"bCuePoint_Play_DISABLED.png", nullptr);
    m_swatch->SetBackgroundColor(panel);
    m_swatch->SetDisabled(true);
    auto* time = new CGUIDisplayTime(u"DigitsMed.png");
    time->SetSize(51, 18);
    time->SetFormat(0);
    time->SetBackgroundColorIndex(panelIndex);
    // Hidden until Draw finds the cue set.
    time->SetShowTime(false);
    m_timeCell = time;
    // The "off" image is the add sign and the "on" image the delete sign, so the button's state
    // has to say whether the cue exists. Draw sees to that.
    m_addDelete =
        new CGUIButton(u"bCuePoint_Add_OFF.png", u"bCuePoint_Delete_OFF.png", u"bCuePoint_Add_DISABLED.png", nullptr);
    m_addDelete->SetBackgroundColor(panel);
    m_picker = std::make_unique<CGUIColorPicker>(3, 6);
    for (int i = 0; i < 18; ++i)
        m_picker->SetColor(i % 3, i / 3, kSwatches[i]);
    // The picker reports a choice with the same message that announces marker changes; OnMessage
    // tells them apart by the sender. The picker is held by m_picker and not added as a child.
    m_picker->SetSelectMessage(kSongMarkerChanged);
    // The order of this list is the order in which the cells join the row.
    for (CGUIElement* child : {static_cast<CGUIElement*>(m_numberCell), static_cast<CGUIElement*>(m_cueButton),
                               static_cast<CGUIElement*>(m_swatch), static_cast<CGUIElement*>(m_timeCell),
                               static_cast<CGUIElement*>(m_addDelete)}) {
        child->SetToolTipInfo(GetToolTip());
        AddChild(child);
    }
    WireButtons();
}

// The cue button and the add/delete button send their events for this row's cue and show its lamps
// themselves: a click reaches the button, not the row around it.
void CGUIMarker::WireButtons()
{
    if (!m_cueButton || !m_addDelete)
        return;
    const std::u16string deck = FormatText("%d", GetDeckIndex());
    const std::u16string deckSet = FormatText("%d", GetDeckSet());
    // Each event serves as both input and output, so a button also follows the state reported for
    // its cue. The row with number "2" on deck 0 gives both buttons deck_id "0" and property "2".
    for (const auto& [button, event] :
         {std::pair<CGUIButton*, const char16_t*>{m_cueButton, u"kCuePointOffline"},
          std::pair<CGUIButton*, const char16_t*>{m_addDelete, u"kCuePointDeleteOffline"}}) {
        const char16_t* const names[] = {u"deck_id", u"deck_set", u"userio_event", u"userio_output",
                                         u"userio_property"};
        const char16_t* const values[] = {deck.c_str(), deckSet.c_str(), event, event, m_numberText.c_str()};
        button->SetAttributes(5, names, values);
    }
}

CSongInfo* CGUIMarker::Song() { return CDeckComponent::GetSongInfo(); }

uint32_t CGUIMarker::GetSwatchColour()
{
    CSongInfo* song = Song();
    const CSongInfo::MarkerValues cue = song ? song->ReadCuePoint(m_number) : CSongInfo::MarkerValues{};
    // A negative start marks a cue that is not set; its swatch takes the empty colour whatever
    // colour is stored.
    return cue.start >= 0 ? cue.color : m_emptyColour;
}

// Formats through the time cell and so leaves the cue's time set in it. The text is empty for an
// unset cue and before Build.
std::u16string CGUIMarker::GetTimeText()
{
    CSongInfo* song = Song();
    const int32_t start = song ? song->ReadCuePoint(m_number).start : -1;
    if (start < 0)
        return std::u16string();
    if (!m_timeCell)
        return std::u16string();
    m_timeCell->SetTime(float(start));
    return m_timeCell->FormatTime();
}

void CGUIMarker::OnOutput(UserIO_MessageData* record)
{
    if (!record || record->event != kCuePointOffset)
        return;
    const bool visible = CueRowVisible(m_number, record->GetInt());
    // The page again (a new view of the output gets every value once more) changes nothing here.
    if (visible == IsVisible() && visible == TakesUpSpace())
        return;
    // Both flags change together: a row that was only invisible would leave a gap among its
    // neighbours.
    SetVisible(visible);
    SetTakesUpSpace(visible);
    m_layoutPending = true;
    SetDirty(true);
}

bool CGUIMarker::PickColour(uint32_t colour)
{
    CSongInfo* song = Song();
    // The mask drops the top byte, so 0xFFCC8800 is stored as 0xCC8800. If the song refuses the
    // colour, nothing is written or announced.
    if (!song || !song->SetCueColor(m_number, colour & 0xFFFFFF))
        return false;
    song->QueueMarkersWrite();
    // The sender is this row and not its picker, so when the message comes back to OnMessage it
    // only repaints and does not pick again.
    SendAppMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), this);
    SetDirty(true);
    return true;
}

bool CGUIMarker::OnMessage(int32_t id, intptr_t value, void* sender)
{
    switch (id) {
    case kSongMarkerChanged:
        // Every marker row registers for this message, so the sender check lets just the picker's
        // own row store the colour. Changes from elsewhere only cause a repaint.
        if (m_picker && sender == m_picker.get())
            PickColour(m_picker->GetSelectedColor());
        SetDirty(true);
        return true;
    case kChangedSongDeck:
        if (value == GetDeckIndex())
            SetDirty(true);
        return true;
    case kUnifiedCuesAndLoopsMode:
        return true;
    case kUpdateColors: {
        // The row, its buttons and its number take the new profile's colours.
        m_emptyColour = SkinColour(u"kRGBButton");
        const uint32_t panel = SkinColour(u"kRGBPanelBackground");
        for (CGUIButton* button : {m_cueButton, m_swatch, m_addDelete})
            if (button)
                button->SetBackgroundColor(panel);
        CGUIHorizontalFlowContainer::OnMessage(id, value, sender);
        SetDirty(true);
        return true;
    }
    default:
        return CGUIHorizontalFlowContainer::OnMessage(id, value, sender);
    }
}

void CGUIMarker::SetDirty(bool dirty)
{
    CGUIElement::SetDirty(dirty);
    CGUIHorizontalFlowContainer::SetDirty(dirty);
}

void CGUIMarker::Draw()
{
    // Asks for the layout and returns with the dirty flag still set, so the row is painted at its
    // new place later. The flag is cleared first, which keeps the request from repeating at the
    // next draw.
    if (m_layoutPending && GetParent()) {
        m_layoutPending = false;
        GetParent()->RequestLayout(false);
        return;
    }
    if (m_timeCell) {
        CSongInfo* song = Song();
        const int32_t start = song ? song->ReadCuePoint(m_number).start : -1;
        // The children are brought up to date before the container draws them below; set
        // afterwards, they would show the previous cue state.
        m_timeCell->SetShowTime(start >= 0);
        if (start >= 0)
            m_timeCell->SetTime(float(start));
    }
    if (m_addDelete) {
        // Without a song there is nothing to add a cue to. With one, the state chooses between the
        // add and delete images.
        m_addDelete->SetDisabled(Song() == nullptr);
        CSongInfo* song = Song();
        m_addDelete->SetState(song && song->ReadCuePoint(m_number).start >= 0);
    }
    CGUIHorizontalFlowContainer::Draw();
    // Has to follow the container's drawing, which would otherwise paint the swatch button over
    // the colour. The 3-pixel inset leaves the button's edge visible.
    if (TakesUpSpace() && m_swatch) {
        const CBigRect s = m_swatch->GetBounds();
        FillRectWithColour(CBigRect(s.left + 3, s.top + 3, s.right - 3, s.bottom - 3), GetSwatchColour());
    }
    SetDirty(false);
}

bool CGUIMarker::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    CGUIElement* child = ChildAt(point);
    if (!child || child == this)
        return false;
    // Remembered so that the release reaches the child that took the press, even when the pointer
    // has moved off it.
    m_pressed = child;
    if (child == m_swatch) {
        // The colour picker opens at the click over a set cue; its pick comes back as a message.
        CSongInfo* song = Song();
        // An unset cue has no colour to change, so the picker stays closed.
        if (!m_picker || !song || song->ReadCuePoint(m_number).start < 0)
            return false;
        m_picker->SetPosition(point->h, point->v);
        return m_picker->MouseDown(point, modifiers);
    }
    return child->MouseDown(point, modifiers);
}

bool CGUIMarker::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    if (!m_pressed)
        return false;
    CGUIElement* pressed = m_pressed;
    // Cleared before the call, so one press passes on one release, even if the child's handler
    // leads back here.
    m_pressed = nullptr;
    return pressed->MouseUp(point, modifiers);
}
