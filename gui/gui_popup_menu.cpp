/*
 * Draws and runs a drop-down menu whose field or image opens a list of tickable items in a popup
 * window. One MouseDown calls Open, which makes the popup the modal element; Update then follows
 * the mouse for hover and scrolling, and the next MouseDown closes the list and hands the row to
 * SelectByMouse, which changes the ticks and sends the messages. MIDI input moves a highlight
 * instead, which Run turns into the tick after a pause, and OnUserOutput sets the tick from
 * incoming records. The items are guarded by m_itemLock, which is recursive, so a method holding
 * it may call another that takes it. m_listRect is the wanted place of the list, and GetListRect
 * derives from it the rectangle used for both drawing and hit tests.
 */
#include "gui/gui_popup_menu.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/message_names.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/preferences.h"
#include "foundation/wstr.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/offscreen_bitmap.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr int kRow = CGUIPopupMenu::kRowHeight;
// How long MIDI browsing must rest before Run ticks the highlighted item.
constexpr uint32_t kBrowseCommitMs = 500;

// A null a matches nothing; b must not be null.
bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

uint32_t NamedColour(const char16_t* name) { return CColorManager::GetColor(CColorManager::FindColor(name)); }

// The tick image all menus share, made by the first and released by the last.
std::mutex g_tickLock;
// Stays null when the skin has no such image, so it is tested before drawing.
COffscreenBitmap* g_tick = nullptr;
// Number of living menus that share g_tick; changed under g_tickLock.
int g_tickUsers = 0;

// Only the step from 0 to 1 looks the image up; later menus share whatever the first one got. Each
// call needs one matching ReleaseTick.
void AcquireTick()
{
    std::lock_guard<std::mutex> lock(g_tickLock);
    if (g_tickUsers++ == 0)
        if (const SkinImageData* image = FindSkinImage(u"iTick.png"))
            g_tick = new COffscreenBitmap(image, 1, NamedColour(u"kRGBDropdownMenuBG"), true, 1.0f);
}

void ReleaseTick()
{
    std::lock_guard<std::mutex> lock(g_tickLock);
    if (--g_tickUsers == 0) {
        delete g_tick;
        // Cleared so that a menu made later starts again from null, even if its image lookup
        // fails.
        g_tick = nullptr;
    }
}

void DrawLabel(const CBigRect& rect, const std::u16string& text, int style, uint32_t colour)
{
    // Text style and fore colour are shared drawing state, so both are put back before returning.
    const int saved = GetTextStyle();
    // A style outside 0 to kTextStyleCount - 1 falls back to 1.
    SetTextStyle(style >= 0 && style < kTextStyleCount ? style : 1);
    RGBColor fore;
    IntToRGBColor(&fore, colour);
    const RGBColor previous = GetForeColor();
    SetForeColor(fore);
    DrawTextInRect(rect, text.c_str(), kTextFromLeft | kTextBaselineMiddle);
    SetForeColor(previous);
    SetTextStyle(saved);
}

}  // namespace

CGUIPopupMenu::CGUIPopupMenu(CGUIElement* openImage, CGUIElement* closedImage)
{
    Init();
    SetImages(openImage, closedImage);
}

CGUIPopupMenu::CGUIPopupMenu(int count, const char16_t* const* names, const char16_t* const* values)
{
    Init();
    CGUIPopupMenu::SetAttributes(count, names, values);
}

void CGUIPopupMenu::Init()
{
    m_popup.SetOwner(this);
    AcquireTick();
}

// Undoes Open if the list is still showing, then gives back this menu's share of the tick image.
CGUIPopupMenu::~CGUIPopupMenu()
{
    if (m_popup.IsOpen()) {
        // The owner link is cut before Close, so the popup no longer points to a menu that is
        // being destroyed.
        m_popup.SetOwner(nullptr);
        m_popup.Close();
        // The earlier modal element is put back only if the popup is still the modal one;
        // otherwise another element has taken over since and must keep its place.
        if (GetGUIHooks().GetModalElement() == &m_popup)
            GetGUIHooks().SetModalElement(m_previousModal);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        m_items.clear();
    }
    ReleaseTick();
}

// The field takes the open image's size and goes back to the origin, so any move must come after
// this call. Without an open image the bounds stay as they are.
void CGUIPopupMenu::SetImages(CGUIElement* openImage, CGUIElement* closedImage)
{
    m_openImage = openImage;
    m_closedImage = closedImage;
    if (openImage)
        m_bounds.Set(0, 0, openImage->GetLayoutWidth(), openImage->GetLayoutHeight());
}

void CGUIPopupMenu::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    m_output.SetOutputAttributes(count, names, values);
    ParseAttributes(count, names, values);
    // m_template owns the record. Attributes that yield no record leave an earlier template in
    // place.
    if (UserIO_MessageData* record = ParseUserIOAttributes(count, names, values))
        m_template.reset(record);
    // Width and height may come in any order, so they are gathered here and applied together after
    // the loop, and only if both are positive.
    int width = 0, height = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i] ? values[i] : u"";
        if (Is(name, u"message"))
            SetMessage(value);
        else if (Is(name, u"width"))
            width = AttributeToInt(value);
        else if (Is(name, u"height"))
            height = AttributeToInt(value);
        else if (Is(name, u"ticks_left"))
            m_ticksLeft = AttributeIsTrue(value);
        else if (Is(name, u"one_only"))
            m_oneOnly = AttributeIsTrue(value);
        else if (Is(name, u"render") && AttributeIsTrue(value))
            SetShowSelection(true, u"DownArrow.png", 1, 0, 0);
        else if (Is(name, u"selected_padding")) {
            // An inset outside 0 to 19 is ignored and the current one kept.
            const int inset = AttributeToInt(value);
            if (inset >= 0 && inset <= 19)
                m_selectionInset = inset;
        }
    }
    if (width > 0 && height > 0)
        SetSize(width, height);
}

// Adds one item from a child element, whatever the element's name is. The attributes are all read
// first because the item needs its text and tick before its event and value can be attached.
void CGUIPopupMenu::BeginChildElement(const char16_t*, int count, const char16_t* const* names,
                                      const char16_t* const* values)
{
    const char16_t* text = u"";
    bool ticked = false;
    int event = -1, value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t* v = values[i] ? values[i] : u"";
        if (Is(names[i], u"name"))
            text = v;
        else if (Is(names[i], u"default"))
            ticked = AttributeIsTrue(v);
        else if (Is(names[i], u"userio_event"))
            event = MessageIdFromName(v);
        else if (Is(names[i], u"value"))
            value = AttributeToInt(v);
    }
    m_output.AddOutputAttribute(u"userio_output", count, names, values);
    AddItem(text, ticked);
    // AddItem appends, so the new item is the last one. An event of -1 means the item sends no
    // message of its own.
    SetItemEvent(GetItemCount() - 1, event, value);
    // An item that starts ticked reports its value at once, so the receiver of the template's
    // event begins with the same choice as the menu.
    if (ticked && m_template) {
        UserIO_IntMessageData* record =
            NewUserIOIntMessage(m_template->event, m_template->deckSet, m_template->deck, value, m_template->property);
        record->absolute = true;
        SendUserIOMessage(m_template->event, record);
    }
}

// Measures in style 1, the style DrawList uses for the rows, so that the list width fits what is
// drawn.
int CGUIPopupMenu::TextWidth(const std::u16string& text)
{
    const int saved = GetTextStyle();
    SetTextStyle(1);
    const int width = text.empty() ? 0 : GetTextWidth(text.c_str());
    SetTextStyle(saved);
    return width;
}

// The caller must hold m_itemLock. If several items were ticked, the last of them in list order is
// remembered as the previous selection.
void CGUIPopupMenu::UntickAllLocked()
{
    for (PopupMenuItem& item : m_items)
        if (item.ticked) {
            m_previousSelection = item.text;
            item.ticked = false;
        }
}

// The caller must hold m_itemLock and have checked the index. Without m_oneOnly the other ticks
// stay.
void CGUIPopupMenu::TickLocked(size_t index)
{
    if (m_oneOnly)
        UntickAllLocked();
    m_items[index].ticked = true;
}

void CGUIPopupMenu::AddItem(const char16_t* text, bool ticked)
{
    const std::u16string label = text ? text : u"";
    // DrawList starts labels 20 pixels from the left edge, and 4 more remain on the right: a label
    // 100 wide asks for a list 124 wide.
    const int width = TextWidth(label) + 24;
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (ticked && m_oneOnly)
        UntickAllLocked();
    PopupMenuItem item;
    item.text = label;
    item.ticked = ticked;
    m_items.push_back(item);
    // Replaces what UntickAllLocked has just stored, so after adding a ticked item the previous
    // selection is that item itself.
    if (ticked)
        m_previousSelection = label;
    m_listRect.bottom += kRow;
    // The list only widens here. The edge it is aligned to stays fixed: the left one with
    // m_growRight, otherwise the right one.
    if (width > m_listRect.Width()) {
        if (m_growRight)
            m_listRect.right = m_listRect.left + width;
        else
            m_listRect.left = m_listRect.right - width;
    }
}

// Removes the first item with this text; later duplicates stay. The list gets shorter but keeps
// its width.
void CGUIPopupMenu::RemoveItem(const char16_t* text)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    const std::u16string_view wanted(text ? text : u"");
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].text != wanted)
            continue;
        const bool wasTicked = m_items[i].ticked;
        m_items.erase(m_items.begin() + std::ptrdiff_t(i));
        m_listRect.bottom -= kRow;
        // A one-choice menu passes the tick to the item above, or to the new first one: removing
        // ticked row 2 ticks row 1, and removing row 0 ticks the item that moves up into its
        // place.
        if (wasTicked && m_oneOnly && !m_items.empty())
            m_items[i == 0 ? 0 : i - 1].ticked = true;
        SetDirty(true);
        return;
    }
}

void CGUIPopupMenu::RemoveAllItems()
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    m_items.clear();
    m_listRect.bottom = m_listRect.top;
}

// Sets the tick on every item with this text and sends no message. In a one-choice menu each match
// unticks the others, so of several duplicates the last stays ticked.
void CGUIPopupMenu::SetItemTicked(const char16_t* text, bool ticked)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    const std::u16string_view wanted(text ? text : u"");
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].text != wanted)
            continue;
        if (ticked && m_oneOnly) {
            for (size_t j = 0; j < m_items.size(); ++j)
                if (j != i && m_items[j].ticked) {
                    m_previousSelection = m_items[j].text;
                    m_items[j].ticked = false;
                }
        }
        m_items[i].ticked = ticked;
    }
    SetDirty(true);
}

// Ticks by index and tells listeners with kCloseMenu, but sends neither item events nor the
// template message. An index out of range does nothing at all.
void CGUIPopupMenu::SelectIndex(int index)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (index < 0 || size_t(index) >= m_items.size())
            return;
        TickLocked(size_t(index));
    }
    // From here on m_itemLock is released, so the message is not sent with the items locked.
    SetDirty(true);
    SendAppMessage(kCloseMenu, reinterpret_cast<intptr_t>(this), this);
}

bool CGUIPopupMenu::IsItemTicked(const char* utf8Text)
{
    // The converted text is an array owned here and freed on return; a null text or a failed
    // conversion counts as not ticked.
    std::unique_ptr<char16_t[]> wide(utf8Text ? UTF8ToWStr(utf8Text) : nullptr);
    return wide && IsItemTicked(std::u16string(wide.get()));
}

bool CGUIPopupMenu::IsItemTicked(const std::u16string& text)
{
    bool ticked = false;
    return IsItemTickedByName(text.c_str(), &ticked) && ticked;
}

// The result tells whether the item exists; its tick goes to *ticked, which may be null and is
// left untouched when nothing matches. The first of several duplicates answers.
bool CGUIPopupMenu::IsItemTickedByName(const char16_t* text, bool* ticked)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    for (const PopupMenuItem& item : m_items)
        if (item.text == std::u16string_view(text ? text : u"")) {
            if (ticked)
                *ticked = item.ticked;
            return true;
        }
    return false;
}

// Either output may be null, and both are left alone when the index is out of range.
bool CGUIPopupMenu::GetItem(int index, std::u16string* text, bool* ticked)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index < 0 || size_t(index) >= m_items.size())
        return false;
    if (text)
        *text = m_items[size_t(index)].text;
    if (ticked)
        *ticked = m_items[size_t(index)].ticked;
    return true;
}

int CGUIPopupMenu::GetSelectedIndex()
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].ticked)
            return int(i);
    // Nothing ticked also gives 0, so the result alone does not prove that the first item is
    // ticked.
    return 0;
}

bool CGUIPopupMenu::GetTicks(uint8_t** ticks, int* count)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (m_items.empty() || !ticks)
        return false;
    // The caller's old array is replaced, so *ticks must be null or come from new[], and the
    // caller must delete[] the new one. When the method returns false the old array is still
    // there.
    delete[] * ticks;
    *ticks = new uint8_t[m_items.size()];
    for (size_t i = 0; i < m_items.size(); ++i)
        (*ticks)[i] = m_items[i].ticked ? 1 : 0;
    if (count)
        *count = int(m_items.size());
    return true;
}

int CGUIPopupMenu::GetItemCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    return int(m_items.size());
}

std::u16string CGUIPopupMenu::GetPreviousSelection()
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    // With several ticks allowed there is no single previous choice, so the text is empty.
    return m_oneOnly ? m_previousSelection : std::u16string();
}

void CGUIPopupMenu::SetItemDisabled(const char16_t* text, bool disabled)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    for (PopupMenuItem& item : m_items)
        if (item.text == std::u16string_view(text ? text : u""))
            item.disabled = disabled;
}

void CGUIPopupMenu::SetItemDisabledAt(int index, bool disabled)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index >= 0 && size_t(index) < m_items.size())
        m_items[size_t(index)].disabled = disabled;
}

bool CGUIPopupMenu::IsItemDisabled(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    // An index out of range counts as disabled; Update relies on this to drop rows beyond the last
    // item.
    return index < 0 || size_t(index) >= m_items.size() || m_items[size_t(index)].disabled;
}

void CGUIPopupMenu::SetItemEvent(int index, int event, int value)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index >= 0 && size_t(index) < m_items.size()) {
        m_items[size_t(index)].event = event;
        m_items[size_t(index)].value = value;
    }
}

// Reports the MIDI browsing highlight, not the row under the mouse, which is m_hovered.
bool CGUIPopupMenu::IsItemHighlighted(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    return index >= 0 && size_t(index) < m_items.size() && m_items[size_t(index)].highlighted;
}

void CGUIPopupMenu::SetShowSelection(bool show, const char16_t* arrowImage, int textStyle, int offsetX, int offsetY)
{
    m_showSelection = show;
    // A null name keeps the arrow image set before.
    if (arrowImage)
        m_arrowImage = arrowImage;
    m_textStyle = textStyle;
    m_selectionOffsetX = offsetX;
    m_selectionOffsetY = offsetY;
}

// Keeps the edge the list is aligned to. PlaceList may still widen the list to the width of the
// field.
void CGUIPopupMenu::SetListWidth(int width)
{
    if (m_growRight)
        m_listRect.right = m_listRect.left + width;
    else
        m_listRect.left = m_listRect.right - width;
}

void CGUIPopupMenu::SetPreferenceKey(char16_t* key)
{
    // The ticks are stored with persist 0: nothing is read back (nor written) between runs.
    m_preferenceKey = key ? key : u"";
    // The key is taken over, so it must come from new[] and the caller must not use it afterwards;
    // null is allowed.
    delete[] key;
}

void CGUIPopupMenu::PlaceList()
{
    // A menu that shows its choice opens a list at least as wide as its field.
    const int width = m_showSelection ? std::max(m_listRect.Width(), m_bounds.Width()) : m_listRect.Width();
    // Hangs the list from the field's lower edge. With a shown selection, a field from 10 to 110
    // and a list 60 wide, the list becomes 100 wide and covers the same span.
    const int height = m_listRect.Height();
    if (m_growRight)
        m_listRect.Set(m_bounds.left, m_bounds.bottom, m_bounds.left + width, m_bounds.bottom + height);
    else
        m_listRect.Set(m_bounds.right - width, m_bounds.bottom, m_bounds.right, m_bounds.bottom + height);
}

// Shifts the wanted rectangle up and left to fit the window, then adds the scroll. A list with its
// bottom at 700 in a window 600 high moves up by 100. One taller than the window ends up with a
// negative top, and m_scrollOffset brings its hidden rows back down. A window size of 0 or less
// skips that shift.
CBigRect CGUIPopupMenu::GetListRect()
{
    CBigRect r = m_listRect;
    const int windowWidth = GetWindowContentWidth(), windowHeight = GetWindowContentHeight();
    if (windowHeight > 0 && r.bottom > windowHeight)
        r.Offset(0, -(r.bottom - windowHeight));
    if (windowWidth > 0 && r.right > windowWidth)
        r.Offset(-(r.right - windowWidth), 0);
    r.Offset(0, m_scrollOffset);
    return r;
}

void CGUIPopupMenu::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    // The list is placed from m_bounds, so it must follow each change of size, and likewise each
    // move.
    PlaceList();
}

void CGUIPopupMenu::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    PlaceList();
}

void CGUIPopupMenu::Open()
{
    // Must come first, since GetListRect works from the rectangle set here.
    PlaceList();
    const CBigRect list = GetListRect();
    m_popup.Open(list);
    // Kept so that closing the list can hand the modal role back.
    m_previousModal = GetGUIHooks().SetModalElement(&m_popup);
    m_hovered = -1;
    // Makes the next Update draw the list even if the mouse has not moved, which matters when the
    // drawing below is deferred.
    m_listDrawnDirty = true;
    if (!m_deferredDraw)
        DrawNow();
}

void CGUIPopupMenu::DrawNow()
{
    // Drawing happens on the GUI thread only; other threads leave a dirty mark instead.
    if (!IsGUIThread()) {
        SetDirty(true);
        return;
    }
    BeginWindowDrawing();
    Draw();
    EndWindowDrawing();
    FlushDrawing();
}

void CGUIPopupMenu::Draw()
{
    CGUIElement* image = IsOpen() ? m_openImage : m_closedImage;
    if (image) {
        image->MoveTo(m_bounds.left, m_bounds.top);
        image->Draw();
    }
    if (m_showSelection) {
        CBigRect area(m_bounds.left + m_selectionOffsetX, m_bounds.top, m_bounds.right,
                      m_bounds.bottom + m_selectionOffsetY);
        FillRectWithColour(area, NamedColour(u"kRGBDropdownMenuBG"));
        // A thin frame shows the field on a panel of the same colour.
        RGBColor frame;
        IntToRGBColor(&frame, NamedColour(u"kRGBDropdownMenuBorder"));
        const RGBColor before = GetForeColor();
        SetForeColor(frame);
        // Right and bottom edges lie just outside the rectangle, so the last line inside it is at
        // edge - 1.
        DrawHorizontalLine(area.top, area.left, area.right - 1);
        DrawHorizontalLine(area.bottom - 1, area.left, area.right - 1);
        DrawVerticalLine(area.left, area.top, area.bottom - 1);
        DrawVerticalLine(area.right - 1, area.top, area.bottom - 1);
        SetForeColor(before);
        area.left += m_selectionInset;
        std::u16string text;
        {
            // The lock covers only the choice of the text, which is copied so that the drawing can
            // go on without it.
            std::lock_guard<std::recursive_mutex> lock(m_itemLock);
            const PopupMenuItem* shown = nullptr;
            // While browsing, the highlighted item is shown as a preview, although the tick has
            // not moved yet.
            if (m_browsing)
                for (const PopupMenuItem& item : m_items)
                    if (item.highlighted && !shown)
                        shown = &item;
            if (!shown)
                for (const PopupMenuItem& item : m_items)
                    if (item.ticked && !shown)
                        shown = &item;
            if (shown)
                text = shown->text;
            // A set of ticks shows its title rather than its first ticked item.
            if (!m_oneOnly && !m_browsing && !m_message.empty())
                text = m_message;
        }
        if (!text.empty())
            DrawLabel(area, text, m_textStyle, NamedColour(u"kRGBDropdownMenuText"));
        if (const SkinImageData* arrow = FindSkinImage(m_arrowImage.c_str())) {
            // Blended onto the band it sits on (the window background would leave a dark box around it).
            COffscreenBitmap bitmap(arrow, 1, NamedColour(u"kRGBDropdownMenuBG"), true, 1.0f);
            bitmap.DrawAt(m_bounds.right - bitmap.GetWidth(),
                          m_bounds.top + (m_bounds.Height() - bitmap.GetHeight()) / 2);
        }
    }
    // Drawn last so that the list lies over the field.
    if (IsOpen())
        DrawList();
    SetDirty(false);
}

void CGUIPopupMenu::DrawList()
{
    // Must be paired with PopClip below, so there must be no early return in between.
    CGUIPopupWindow::PushClip(&m_popup);
    const CBigRect list = GetListRect();
    // The whole background is repainted each time, which also removes the inverted bar of the
    // previous hover row.
    FillRectWithColour(list, NamedColour(u"kRGBDropdownMenuBG"));
    RGBColor pen;
    IntToRGBColor(&pen, NamedColour(u"kRGBDropdownMenuBorder"));
    const RGBColor saved = GetForeColor();
    SetForeColor(pen);
    DrawHorizontalLine(list.top, list.left, list.right - 1);
    DrawVerticalLine(list.right - 1, list.top, list.bottom - 1);
    DrawHorizontalLine(list.bottom - 1, list.left, list.right - 1);
    DrawVerticalLine(list.left, list.top, list.bottom - 1);
    SetForeColor(saved);
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        for (size_t i = 0; i < m_items.size(); ++i) {
            const PopupMenuItem& item = m_items[i];
            // Row i starts at list.top + kRow * i; Update and MouseDown divide by kRow to get back
            // to i, so all three must change together.
            const int top = list.top + kRow * int(i);
            DrawLabel(CBigRect(list.left + 20, top, list.right, top + kRow), item.text, 1,
                      NamedColour(item.disabled ? u"kRGBDropdownMenuDisabledText" : u"kRGBDropdownMenuText"));
            // This menu's own share, held from Init to the destructor, keeps the shared image
            // alive here.
            if (item.ticked && g_tick)
                g_tick->DrawAt(list.left + 4, top + 2);
        }
        // The items may have changed since Update chose the row, so it is checked again.
        if (m_hovered >= 0 && size_t(m_hovered) < m_items.size() && !m_items[size_t(m_hovered)].disabled) {
            const int top = list.top + kRow * m_hovered;
            InvertRectangle(CBigRect(list.left + 1, top + 1, list.right - 1, top + kRow));
        }
    }
    CGUIPopupWindow::PopClip();
    m_listDrawnDirty = false;
}

// Polls the mouse while the list is open: scrolls near the window's edges, finds the row under the
// pointer and redraws only when something changed.
void CGUIPopupMenu::Update()
{
    if (!IsOpen()) {
        m_hovered = -1;
        return;
    }
    int x = 0, y = 0;
    GetGUIHooks().GetMousePosition(&x, &y);
    CBigRect list = GetListRect();
    const uint32_t now = GetMilliseconds();
    const int windowHeight = GetWindowContentHeight();
    bool scrolled = false;
    // Scroll steps are at least 3 ms apart and at most 4 pixels long, with the last one cut short
    // to stop at the edge: a top at -10 moves by 4, 4 and then 2.
    if (MillisecondsBetween(m_lastScrollStep, now) >= 3) {
        if (y < 20 && list.top < 0) {
            m_scrollOffset += std::min(0 - list.top, 4);
            scrolled = true;
        } else if (y > windowHeight - 40 && list.bottom > windowHeight) {
            m_scrollOffset -= std::min(list.bottom - windowHeight, 4);
            scrolled = true;
        }
        if (scrolled) {
            m_lastScrollStep = now;
            // The scroll moved the list, so the row must be found in the new rectangle.
            list = GetListRect();
            m_listDrawnDirty = true;
        }
    }
    int row = -1;
    // The point takes the vertical coordinate first.
    if (list.Contains(GUIPoint{int16_t(y), int16_t(x)}))
        row = (y - list.top) / kRow;
    // Disabled rows never become the hover row.
    if (row >= 0 && IsItemDisabled(row))
        row = -1;
    if (row == m_hovered && !m_listDrawnDirty && !IsDirty())
        return;
    m_hovered = row;
    if (IsGUIThread()) {
        BeginWindowDrawing();
        DrawList();
        EndWindowDrawing();
    }
}

// Does nothing for an item without an event, so callers need not check.
void CGUIPopupMenu::SendItemEvent(const PopupMenuItem& item, int value)
{
    if (item.event < 0)
        return;
    UserIO_IntMessageData* record = NewUserIOIntMessage(item.event, 0, -1, value, 0);
    record->absolute = true;
    SendUserIOMessage(item.event, record);
}

// Works as a toggle: a press on a closed menu opens it, and a press on an open one closes it and,
// if it fell inside the list, selects that row. A press elsewhere only closes.
bool CGUIPopupMenu::MouseDown(const GUIPoint* point, uint32_t)
{
    m_pressedInList = false;
    if (!IsOpen()) {
        Open();
        return false;
    }
    // Taken before m_scrollOffset is reset below, because the row must be worked out from the list
    // as the user saw it.
    const CBigRect list = GetListRect();
    m_popup.Close();
    GetGUIHooks().SetModalElement(m_previousModal);
    m_previousModal = nullptr;
    m_scrollOffset = 0;
    m_hovered = -1;
    if (!m_deferredDraw)
        DrawNow();
    if (!point || !list.Contains(*point))
        return false;
    return SelectByMouse((point->v - list.top) / kRow);
}

// Applies a click on a row. A one-choice menu moves the tick and collects messages, while other
// menus just flip the item's tick. A disabled row changes nothing and returns true; a row out of
// range returns false.
bool CGUIPopupMenu::SelectByMouse(int row)
{
    // Holds copies of the items, so the messages can be sent after the lock is released, even if
    // the list changes meanwhile.
    std::vector<std::pair<PopupMenuItem, int>> events;
    bool sendTemplate = false;
    int templateValue = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (row < 0 || size_t(row) >= m_items.size())
            return false;
        PopupMenuItem& chosen = m_items[size_t(row)];
        if (chosen.disabled)
            return true;
        if (m_oneOnly) {
            for (PopupMenuItem& item : m_items) {
                if (item.ticked) {
                    m_previousSelection = item.text;
                    item.ticked = false;
                }
                // Every item with an event gets a 0 first, the chosen one too, and the 1 follows
                // at the end. With three such items, picking the second sends 0, 0, 0 and then 1.
                if (item.event >= 0)
                    events.emplace_back(item, 0);
            }
            chosen.ticked = true;
            if (chosen.event >= 0)
                events.emplace_back(chosen, 1);
            // The template message carries the chosen item's value and is sent for one-choice
            // menus only.
            sendTemplate = m_template != nullptr;
            templateValue = chosen.value;
        } else {
            chosen.ticked = !chosen.ticked;
        }
    }
    for (const auto& [item, value] : events)
        SendItemEvent(item, value);
    if (sendTemplate) {
        UserIO_IntMessageData* record = NewUserIOIntMessage(m_template->event, m_template->deckSet, m_template->deck,
                                                            templateValue, m_template->property);
        record->divisor = 1;
        record->absolute = true;
        SendUserIOMessage(m_template->event, record);
        SetDirty(true);
        // With a template the message above replaces kCloseMenu, and the redraw is left to the
        // dirty mark.
        return false;
    }
    if (m_showSelection && !m_deferredDraw)
        DrawNow();
    SendAppMessage(kCloseMenu, reinterpret_cast<intptr_t>(this), this);
    return true;
}

bool CGUIPopupMenu::MouseDrag(const GUIPoint* point)
{
    // Notes that the pointer was dragged over the open list, so that press, drag and release works
    // as one gesture.
    if (IsOpen() && point && GetListRect().Contains(*point))
        m_pressedInList = true;
    return false;
}

bool CGUIPopupMenu::MouseUp(const GUIPoint* point, uint32_t)
{
    bool handled = false;
    // Releasing after such a drag acts as the second press: it closes the list and selects the row
    // under the pointer, or nothing if the pointer has left the list. MouseDown clears the flag.
    if (m_pressedInList)
        handled = MouseDown(point, 0);
    // The ticks would be saved here under the preference key, with persist 0 (nothing is kept).
    return handled;
}

bool CGUIPopupMenu::KeyDown(uint16_t key, uint16_t modifiers, const char16_t*) { return key == 53 && modifiers == 0; }

// Maps a control position from 0 to 1 onto the items and highlights one; the tick stays until Run
// commits it. Menus with several ticks ignore it.
void CGUIPopupMenu::MIDIInput(float value, uint32_t, const MIDIMessageRecord*)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (!m_oneOnly || m_items.empty())
        return;
    const int count = int(m_items.size());
    // Rounds to the nearest item: with 5 items, 0.6 gives 4 * 0.6 + 0.5 = 2.9, so index 2. Values
    // beyond the range are held at the ends.
    int target = std::clamp(int(float(count - 1) * std::clamp(value, 0.0f, 1.0f) + 0.5f), 0, count - 1);
    // A disabled target gives way to the nearest enabled item after it, or failing that the
    // nearest before it; if all are disabled nothing changes.
    if (m_items[size_t(target)].disabled) {
        int found = -1;
        for (int i = target + 1; i < count && found < 0; ++i)
            if (!m_items[size_t(i)].disabled)
                found = i;
        for (int i = target - 1; i >= 0 && found < 0; --i)
            if (!m_items[size_t(i)].disabled)
                found = i;
        if (found < 0)
            return;
        target = found;
    }
    const bool moved = !m_items[size_t(target)].highlighted;
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i].highlighted = int(i) == target;
    // Restarted even when the highlight stays put, so the commit waits until the control is at
    // rest.
    m_browseTime = GetMilliseconds();
    m_browsing = true;
    if (moved)
        SetDirty(true);
}

// Moves the highlight by one enabled item, forward for direction 0 and backward for any other
// value, without wrapping. From ticked row 1 with row 2 disabled, a forward step lands on row 3.
void CGUIPopupMenu::MIDIStep(int32_t direction, uint32_t)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (!m_oneOnly || m_items.empty())
        return;
    int start = -1;
    // A running browse goes on from its highlight; a new one starts at the ticked item, or at row
    // 0 if none is ticked.
    for (size_t i = 0; i < m_items.size() && start < 0; ++i)
        if (m_browsing ? m_items[i].highlighted : m_items[i].ticked)
            start = int(i);
    if (start < 0)
        start = 0;
    const int step = direction == 0 ? 1 : -1;
    int next = -1;
    for (int i = start + step; i >= 0 && i < int(m_items.size()) && next < 0; i += step)
        if (!m_items[size_t(i)].disabled)
            next = i;
    // At the end of the list the highlight and its timer stay as they are, so the pending commit
    // is not delayed.
    if (next < 0)
        return;
    m_items[size_t(start)].highlighted = false;
    m_items[size_t(next)].highlighted = true;
    m_browseTime = GetMilliseconds();
    m_browsing = true;
    SetDirty(true);
}

// Ends a MIDI browse once kBrowseCommitMs has passed without input: the highlighted item gets the
// tick and all highlights are cleared.
void CGUIPopupMenu::Run()
{
    SetTimeStamp(GetMilliseconds());
    if (!m_browsing || MillisecondsBetween(m_browseTime, GetMilliseconds()) <= kBrowseCommitMs)
        return;
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].highlighted) {
                // Coming back to the item already ticked is no change, so no control message is
                // sent for it.
                if (!m_items[i].ticked) {
                    TickLocked(i);
                    changed = true;
                }
                break;
            }
        for (PopupMenuItem& item : m_items)
            item.highlighted = false;
    }
    m_browsing = false;
    // Sent after the item lock is released.
    if (changed)
        SendControlMessage(0, 0);
    SetDirty(true);
    if (IsAttached() && IsVisible() && IsGUIThread())
        DrawNow();
}

// Follows a value reported from outside by moving the tick. SetItemTicked sends no message, so the
// change is not echoed back.
void CGUIPopupMenu::OnUserOutput(UserIO_MessageData* record)
{
    if (!record)
        return;
    std::u16string tick;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        // The menu's own output carries an item's value, and the first item with that value is
        // ticked. Any other event is compared with the items' own events instead.
        if (record->event == m_output.GetOutputId()) {
            for (const PopupMenuItem& item : m_items)
                if (item.value == record->GetInt()) {
                    tick = item.text;
                    found = true;
                    break;
                }
        } else {
            const PopupMenuItem* match = nullptr;
            for (const PopupMenuItem& item : m_items)
                if (item.event == record->event) {
                    match = &item;
                    break;
                }
            // True ticks the matching item. False matters only if that item is the ticked one or
            // no item matches, and then the first item is ticked as the resting choice. False for
            // an unticked item leaves the tick alone.
            if (match && record->GetBool()) {
                tick = match->text;
                found = true;
            } else if ((!match || match->ticked) && !record->GetBool() && !m_items.empty()) {
                tick = m_items.front().text;
                found = true;
            }
        }
    }
    if (found)
        SetItemTicked(tick.c_str(), true);
}

// Restores the tick from a stored index, not a text, so it depends on the items already being
// added in the same order. A missing key or an index out of range returns false and changes no
// tick.
bool CGUIPopupMenu::ReadPreference(const char16_t* key, int persist)
{
    int32_t stored = 0;
    if (!key || !GetPreferenceInt32(key, &stored, persist))
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (stored < 0 || size_t(stored) >= m_items.size())
            return false;
        TickLocked(size_t(stored));
    }
    SetDirty(true);
    return true;
}

bool CGUIPopupMenu::WritePreference(const char16_t* key, int persist)
{
    if (!key)
        return false;
    // Stores one index only: the first ticked item, or 0 when none is ticked.
    SetPreferenceInt32(key, GetSelectedIndex(), persist);
    SynchronizePreferences();
    return true;
}
