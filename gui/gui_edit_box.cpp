/*
 * Edits one line of text with a cursor and a selection, and paints it scrolled so that the cursor
 * stays in view. m_cursor and m_anchor are positions in m_text; the selection lies between them in
 * either order, and an anchor of -1 means there is none. Typing, pasting and deleting remove the
 * selection first, then change m_text, and mark the box dirty for Draw. Return, Escape and the
 * release of focus are reported as app messages, leaving it to the receivers to take or drop the
 * text.
 */
#include "gui/gui_edit_box.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/platform_services.h"
#include "foundation/wstr.h"
#include "gui/color_manager.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// Key codes in the numbering of macOS virtual keys. kKeyDelete erases before the cursor,
// kKeyForwardDelete after it.
constexpr uint16_t kKeyReturn = 36;
constexpr uint16_t kKeyTab = 48;
constexpr uint16_t kKeyDelete = 51;
constexpr uint16_t kKeyEscape = 53;
constexpr uint16_t kKeyHome = 115;
constexpr uint16_t kKeyForwardDelete = 117;
constexpr uint16_t kKeyEnd = 119;
constexpr uint16_t kKeyLeft = 123;
constexpr uint16_t kKeyRight = 124;
constexpr uint16_t kKeyDown = 125;
constexpr uint16_t kKeyUp = 126;

// Colour entries: kind x 4 + selected x 2 + focused.
constexpr int kBackground = 0, kTextColour = 4, kBorderColour = 8;

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

bool IsDigit(char16_t c) { return WStrIsDigit(c); }

}  // namespace

CGUIEditBox::CGUIEditBox() { Init(); }

CGUIEditBox::CGUIEditBox(int count, const char16_t* const* names, const char16_t* const* values)
{
    Init();
    CGUIEditBox::SetAttributes(count, names, values);
}

CGUIEditBox::CGUIEditBox(const SkinImageData* activeBackground, const SkinImageData* inactiveBackground,
                         const SkinImageData* buttonOff, const SkinImageData* buttonOn, CGUIElement* popupMenu)
{
    Init();
    const uint32_t background = CColorManager::GetColor(0);
    if (activeBackground)
        m_backgrounds[0] = std::make_unique<COffscreenBitmap>(activeBackground, 1, background, true, 1.0f);
    if (inactiveBackground)
        m_backgrounds[1] = std::make_unique<COffscreenBitmap>(inactiveBackground, 1, background, true, 1.0f);
    (void)buttonOff;
    (void)buttonOn;
    // Held as a plain pointer: the destructor does not delete the menu.
    m_popupMenu = popupMenu;
    if (activeBackground)
        CGUIElement::SetBounds(0, 0, int(activeBackground->width), int(activeBackground->height));
    RebuildBitmaps();
}

CGUIEditBox::~CGUIEditBox()
{
    UnregisterFromAppMessage(kUpdateColors, this);
    // Only a box that joined the focus chain has an entry to remove, and the manager is a global
    // that may be null.
    if (m_registeredForFocus && gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveItem(this);
}

void CGUIEditBox::Init()
{
    // An index of -1 means that the fixed colour in m_colours applies. The focused, selected text
    // colour, for example, is entry 4 + 2 + 1 = 7.
    m_colourIndex.fill(-1);
    const uint32_t defaults[12] = {0x333333, 0x999999, 0x000000, 0x000000, 0x000000, 0x000000,
                                   0xCCCCCC, 0xCCCCCC, 0x888888, 0x888888, 0x888888, 0x888888};
    std::copy(std::begin(defaults), std::end(defaults), m_colours.begin());
    RegisterForAppMessage(kUpdateColors, this);
}

// ---- Attributes and geometry

void CGUIEditBox::MakeBackground(int which, const char16_t* name)
{
    // The name is stored even when no image is found, so a later colour change tries to load it
    // again.
    m_backgroundNames[which] = name;
    m_backgrounds[which].reset();
    if (const SkinImageData* image = FindSkinImage(name))
        m_backgrounds[which] = std::make_unique<COffscreenBitmap>(image, 1, CColorManager::GetColor(2), true, 1.0f);
}

// Runs in two stages: the loop reads the attributes one by one, and whatever needs a pair of them
// (both button images, width and height) is settled after it. The result then does not depend on
// the order in which such pairs are listed.
void CGUIEditBox::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    const char16_t* buttonOff = nullptr;
    const char16_t* buttonOn = nullptr;
    int textWidth = 0, textHeight = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        // A missing value is read as an empty string, so the parsers below get a valid pointer.
        const char16_t* v = values[i] ? values[i] : u"";
        if (!name)
            continue;
        // Stores the parsed colour and its palette index side by side; ColourAt uses the index
        // unless it is -1.
        auto colour = [&](std::initializer_list<int> entries) {
            for (int e : entries) {
                m_colours[e] = CColorManager::ParseColor(v) & 0xFFFFFF;
                m_colourIndex[e] = CColorManager::FindColor(v);
            }
        };
        if (Is(name, u"active_bg")) {
            MakeBackground(0, v);
            // An active background that exists gives the box its own size and moves it to 0, 0.
            if (m_backgrounds[0])
                CGUIElement::SetBounds(0, 0, m_backgrounds[0]->GetWidth(), m_backgrounds[0]->GetHeight());
        } else if (Is(name, u"inactive_bg")) {
            MakeBackground(1, v);
        } else if (Is(name, u"button_off")) {
            buttonOff = v;
        } else if (Is(name, u"button_on")) {
            buttonOn = v;
        } else if (Is(name, u"text_width")) {
            textWidth = WStrToInt(v);
        } else if (Is(name, u"text_height")) {
            textHeight = WStrToInt(v);
        } else if (Is(name, u"select_all_on_focus")) {
            m_selectAllOnFocus = true;
        } else if (Is(name, u"border")) {
            m_border = false;
        } else if (Is(name, u"text_offset_h")) {
            m_offsetH = WStrToInt(v);
        } else if (Is(name, u"text_offset_v")) {
            m_offsetV = WStrToInt(v);
        } else if (Is(name, u"text_color")) {
            colour({4, 5});
        } else if (Is(name, u"selected_text")) {
            colour({6, 7});
        } else if (Is(name, u"background")) {
            colour({1});
        } else if (Is(name, u"focus_background")) {
            colour({0});
        } else if (Is(name, u"selected_background")) {
            colour({2, 3});
        } else if (Is(name, u"border_color")) {
            colour({8, 11});
        } else if (Is(name, u"cursor_color")) {
            m_cursorColour = CColorManager::ParseColor(v) & 0xFFFFFF;
        } else if (Is(name, u"save_on_exit")) {
            m_saveOnExit = AttributeIsTrue(v);
        } else if (Is(name, u"button_gap")) {
            m_buttonGap = WStrToInt(v);
        } else if (Is(name, u"button_offset")) {
            m_buttonOffset = WStrToInt(v);
        } else if (Is(name, u"font")) {
            m_font = GetFontIndex(v);
        } else if (Is(name, u"max_length")) {
            SetMaxLength(WStrToInt(v));
        } else if (Is(name, u"keyboard_focus_item") || Is(name, u"keyboard_tab_focus_item")) {
            // Tab stops only at a "keyboard_tab_focus_item"; joining the chain takes the focus away.
            if (AttributeIsTrue(v) && gKeyboardFocusManager && !m_registeredForFocus) {
                gKeyboardFocusManager->AddItem(this, Is(name, u"keyboard_tab_focus_item"));
                m_registeredForFocus = true;
            }
        }
    }
    // One image alone makes no button. It starts hidden, and Draw shows it while the box has the
    // focus.
    if (buttonOff && buttonOn) {
        m_clearButton = std::make_unique<CGUIButton>(buttonOff, buttonOn, nullptr, nullptr);
        m_clearButton->SetMomentary(true);
        m_clearButton->SetVisible(false);
    }
    // The text size serves as the box size just when nothing has set the bounds, which a negative
    // width or height reveals.
    if (m_bounds.Width() < 0 || m_bounds.Height() < 0)
        CGUIElement::SetBounds(0, 0, textWidth, textHeight);
    // An explicit text size wins; otherwise the text area gets the size of the box.
    if (textWidth > 0 && textHeight > 0)
        SetTextSize(textHeight, textWidth);
    else if (count > 1)
        SetTextSize(m_bounds.Height(), m_bounds.Width());
    if (m_offsetH > 0 && m_offsetV > 0)
        SetTextOffset(m_offsetH, m_offsetV);
    RebuildBitmaps();
}

// Moves the text area inside the box and keeps its size.
void CGUIEditBox::SetTextOffset(int h, int v)
{
    m_offsetH = h;
    m_offsetV = v;
    const int w = m_textArea.Width(), ht = m_textArea.Height();
    m_textArea = CBigRect(m_bounds.left + h, m_bounds.top + v, m_bounds.left + h + w, m_bounds.top + v + ht);
}

// Takes the height before the width. From here on MoveTo keeps this size instead of deriving the
// text area from the bounds.
void CGUIEditBox::SetTextSize(int height, int width)
{
    m_fixedTextSize = true;
    m_textWidth = width;
    m_textHeight = height;
    m_textArea = CBigRect(m_bounds.left + m_offsetH, m_bounds.top + m_offsetV, m_bounds.left + m_offsetH + width,
                          m_bounds.top + m_offsetV + height);
    SetDirty(true);
}

// Shifts the painting and the hit tests of the box and its text without touching m_bounds.
void CGUIEditBox::SetDrawOffset(int x, int y)
{
    if (x != m_drawOffsetX || y != m_drawOffsetY)
        SetDirty(true);
    m_drawOffsetX = x;
    m_drawOffsetY = y;
}

void CGUIEditBox::RebuildBitmaps() { SetDirty(true); }

void CGUIEditBox::MoveTo(int32_t x, int32_t y)
{
    // The base class goes first, since the text area, and then the button beside it, are derived
    // from the new bounds.
    CGUIElement::MoveTo(x, y);
    const int w = m_fixedTextSize ? m_textArea.Width() : m_bounds.Width();
    const int h = m_fixedTextSize ? m_textArea.Height() : m_bounds.Height();
    m_textArea = CBigRect(m_bounds.left + m_offsetH, m_bounds.top + m_offsetV, m_bounds.left + m_offsetH + w,
                          m_bounds.top + m_offsetV + h);
    RebuildBitmaps();
    if (m_clearButton) {
        const CBigRect b = m_clearButton->GetBounds();
        // Right of the text area and centred vertically: in a box with top 10 and height 30, a
        // button 12 high lands at 10 + 15 - 6 = 19, less m_buttonOffset.
        m_clearButton->MoveTo(m_textArea.right + m_buttonGap,
                              m_bounds.top + m_bounds.Height() / 2 - b.Height() / 2 - m_buttonOffset);
    }
    // A menu being tracked would stay at the old place, so it is sent a click at -1, -1, and
    // tracking ends.
    if (m_popupMenu && m_menuTracking) {
        const GUIPoint away{-1, -1};
        m_popupMenu->MouseDown(&away, 0);
        m_menuTracking = false;
    }
}

void CGUIEditBox::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The size has to be set before the move, because MoveTo lays out the text area and the button
    // from the current width and height.
    SetSize(width, height);
    MoveTo(x, y);
}

// ---- Text

int CGUIEditBox::SetText(const char16_t* text)
{
    // Null leaves the present text alone and returns 0.
    if (!text)
        return 0;
    m_returned.clear();
    m_text = text;
    // With the cursor at the end and the anchor at 0 the whole new text is selected, so the next
    // typed character replaces it. Neither the length limit nor the input mode is applied to text
    // set here.
    m_cursor = GetLength();
    m_anchor = 0;
    m_scroll = 0;
    SetDirty(true);
    return GetLength();
}

// Hands out a copy, so the pointer survives later typing. It holds until the next GetText or
// SetText.
const char16_t* CGUIEditBox::GetText()
{
    m_returned = m_text;
    return m_returned.c_str();
}

void CGUIEditBox::Clear()
{
    SetText(u"");
    SetDirty(true);
}

void CGUIEditBox::SetColors(uint32_t text, uint32_t selectedText, uint32_t border, uint32_t unfocusedBackground,
                            uint32_t focusedBackground, uint32_t selectedBackground)
{
    m_colours[4] = m_colours[5] = text;
    m_colours[6] = m_colours[7] = selectedText;
    for (int e = 8; e < 12; ++e)
        m_colours[e] = border;
    m_colours[0] = unfocusedBackground;
    m_colours[1] = focusedBackground;
    m_colours[2] = m_colours[3] = selectedBackground;
    // ColourAt prefers a palette index over a fixed colour, so the indexes are cleared for the new
    // colours to show.
    m_colourIndex.fill(-1);
    SetDirty(true);
}

// Gives 0 outside the two number modes, which a caller cannot tell apart from an entered 0.
int CGUIEditBox::GetNumber() const
{
    if (m_inputMode != kNumber && m_inputMode != kNumberWithScaling)
        return 0;
    return WStrToInt(m_text.c_str());
}

void CGUIEditBox::SetFont(int index)
{
    if (index != m_font)
        SetDirty(true);
    m_font = index;
}

// Measures the text as displayed, not as stored, so cursor and mouse positions agree with what is
// painted. The style is set first because the measurement uses the current one.
int CGUIEditBox::WidthOf(size_t start, size_t count)
{
    if (count == 0 || start >= m_text.size())
        return 0;
    SetTextStyle(m_font);
    const std::u16string part = GetDisplayPart(start, count);
    return GetTextWidth(part.c_str());
}

int CGUIEditBox::GetCursorX() { return WidthOf(0, size_t(m_cursor)); }

// Scrolls as little as needed. With a text area 100 wide, a text of 300 and the cursor at 200,
// m_scroll goes from 0 to 104 and the cursor shows at 96. Moving back to 100 then gives 94, which
// leaves 6 pixels on the left.
void CGUIEditBox::ScrollToCursor()
{
    const int w = m_textArea.Width();
    // A text that fits is shown from its start, whatever the earlier scroll was.
    if (WidthOf(0, m_text.size()) < w - 4) {
        m_scroll = 0;
        return;
    }
    const int c = GetCursorX();
    if (c - 6 < m_scroll)
        m_scroll = c - 6;
    if (m_scroll + w - 2 < c + 2)
        m_scroll = c - w + 4;
    m_scroll = std::max(0, m_scroll);
}

// Returns the gap between characters nearest to the point, from 0 to the text length. The point is
// first turned into a distance from the start of the text, then compared with the middle of one
// character after another: with characters 10 wide, 5 gives gap 0 and 6 gives gap 1. Prefixes are
// measured rather than single characters, so spacing between characters counts.
int CGUIEditBox::CharIndexAt(const GUIPoint* point)
{
    const int x = point->h + m_scroll - (m_textArea.left + m_drawOffsetX);
    int n = 0;
    const int length = GetLength();
    while (n < length) {
        const float middle = (WidthOf(0, size_t(n)) + WidthOf(0, size_t(n + 1))) / 2.0f + 0.5f;
        if (x <= middle)
            break;
        ++n;
    }
    return std::max(0, n);
}

// Puts the cursor at the left edge of the removed span and leaves the anchor at -1 in both
// branches. Scrolling and redrawing are left to the caller.
void CGUIEditBox::DeleteSelection()
{
    if (!HasSelection()) {
        m_anchor = -1;
        return;
    }
    const int start = std::min(m_anchor, m_cursor), end = std::max(m_anchor, m_cursor);
    m_text.erase(size_t(start), size_t(end - start));
    m_cursor = start;
    m_anchor = -1;
}

// Applies no mode or length check; Paste does its checking before it gets here.
void CGUIEditBox::InsertText(const std::u16string& text)
{
    DeleteSelection();
    m_text.insert(size_t(m_cursor), text);
    m_cursor += static_cast<int>(text.size());
    ScrollToCursor();
    SetDirty(true);
}

// Judges a single character without looking at the text around it. A mode without a case accepts
// nothing.
bool CGUIEditBox::AllowedByMode(char16_t c) const
{
    switch (m_inputMode) {
    case kAnyText:
        return c > 31;
    case kNumber:
    case kNumberWithScaling:
        return IsDigit(c) || c == u'.';
    case kTwoDigits:
        return IsDigit(c);
    case kBase32:
        return (c >= u'2' && c <= u'7') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    default:
        return false;
    }
}

void CGUIEditBox::Paste()
{
    // Plain text is adapted to the box: refused characters become '-' and control characters
    // become spaces. The other modes take a paste whole or not at all.
    std::u16string text = GetClipboardText().GetString();
    if (m_inputMode == kAnyText) {
        for (char16_t& c : text)
            if (m_refused.find(c) != std::u16string::npos)
                c = u'-';
        // Line breaks and other control characters cannot stand in one line.
        for (char16_t& c : text)
            if (c < 32)
                c = u' ';
        InsertText(text);
        return;
    }
    // Two-digit boxes take typed digits but no paste.
    if (m_inputMode == kTwoDigits)
        return;
    // The checks come before InsertText, so a refused paste leaves both the text and the selection
    // as they were.
    for (char16_t c : text) {
        if (m_refused.find(c) != std::u16string::npos)
            return;
        // kNumber takes digits alone here, though a dot may be typed: "12.5" can be pasted in
        // kNumberWithScaling but not in kNumber.
        if (m_inputMode == kNumber ? !IsDigit(c) : !AllowedByMode(c))
            return;
    }
    if (m_maxLengthSet) {
        // The selection is about to be replaced, so it does not count. With a limit of 8, 6
        // characters present and 3 of them selected, up to 5 can be pasted.
        const int selected = HasSelection() ? std::abs(m_cursor - m_anchor) : 0;
        if (GetLength() - selected + int(text.size()) > m_maxLength)
            return;
    }
    InsertText(text);
}

// When extending, the anchor is planted at the old cursor once and then stays, so repeated steps
// widen the same selection. The target is clamped, which lets callers pass m_cursor - 1 or + 1
// without checking the ends.
void CGUIEditBox::MoveCursor(int to, bool extend)
{
    if (extend) {
        if (m_anchor == -1)
            m_anchor = m_cursor;
    } else {
        m_anchor = -1;
    }
    m_cursor = std::clamp(to, 0, GetLength());
    ScrollToCursor();
    SetDirty(true);
}

// ---- Keys and characters

bool CGUIEditBox::KeyDown(uint16_t key, uint16_t modifiers, const char16_t*)
{
    const bool shift = (modifiers & kModShift) != 0;
    const bool option = (modifiers & kModOption) != 0;
    // The result is false for Return and Tab, the receivers' answer for Escape, and true for the
    // remaining keys, even those without a case.
    switch (key) {
    case kKeyReturn:
        SendAppMessage(kEditBoxReturn, reinterpret_cast<intptr_t>(this), this);
        return false;
    case kKeyTab:
        return false;
    case kKeyDelete:
        // A selection is removed as a whole; otherwise one UTF-16 unit before the cursor goes, and
        // at position 0 nothing does.
        if (HasSelection()) {
            DeleteSelection();
        } else if (m_cursor > 0) {
            m_text.erase(size_t(m_cursor - 1), 1);
            --m_cursor;
            m_anchor = -1;
        }
        ScrollToCursor();
        SetDirty(true);
        return true;
    case kKeyEscape:
        return SendAppMessage(kEditBoxEscape, reinterpret_cast<intptr_t>(this), this);
    case kKeyForwardDelete:
        if (HasSelection())
            DeleteSelection();
        else if (m_cursor < GetLength())
            m_text.erase(size_t(m_cursor), 1);
        ScrollToCursor();
        SetDirty(true);
        return true;
    case kKeyLeft:
        // Without shift, a selection collapses to its left edge rather than moving the cursor a
        // further step; the right arrow mirrors this.
        if (shift)
            MoveCursor(m_cursor - 1, true);
        else if (HasSelection())
            MoveCursor(std::min(m_cursor, m_anchor), false);
        else
            MoveCursor(m_cursor - 1, false);
        return true;
    case kKeyRight:
        if (shift)
            MoveCursor(m_cursor + 1, true);
        else if (HasSelection())
            MoveCursor(std::max(m_cursor, m_anchor), false);
        else
            MoveCursor(m_cursor + 1, false);
        return true;
    case kKeyDown:
    case kKeyUp:
        // With option held, the arrows halve or double the number, and m_multiplier records the
        // accumulated factor. Starting at 120, up gives 240 and 480 and stops there, since 480 is
        // not below 300; down gives 60 and 30 and stops, since 30 is not above 30. The steps work
        // on m_number, not on the two decimals shown.
        if (option && m_inputMode == kNumberWithScaling) {
            if (m_number == 0.0f)
                m_number = static_cast<float>(WStrToDouble(m_text.c_str()));
            if (key == kKeyDown && m_number > 30.0f) {
                m_number /= 2.0f;
                m_multiplier /= 2.0f;
            } else if (key == kKeyUp && m_number < 300.0f) {
                m_number *= 2.0f;
                m_multiplier *= 2.0f;
            }
            char16_t buffer[64];
            WStrPrintf(buffer, 64, u"%.2f", double(m_number));
            SetText(buffer);
            return true;
        }
        // A single line has no rows to move between, so down goes to the end and up to the start.
        MoveCursor(key == kKeyDown ? GetLength() : 0, shift);
        return true;
    case kKeyEnd:
        MoveCursor(GetLength(), shift);
        return true;
    case kKeyHome:
        MoveCursor(0, shift);
        return true;
    case kKeyCut:
    case kKeyCopy: {
        std::u16string selected;
        if (HasSelection()) {
            // The cursor may stand on either side of the anchor, so the smaller of the two is the
            // start.
            const int start = std::min(m_anchor, m_cursor);
            selected = m_text.substr(size_t(start), size_t(std::abs(m_cursor - m_anchor)));
        }
        SetClipboardText(CWideString(selected.c_str()));
        if (key == kKeyCut) {
            DeleteSelection();
            ScrollToCursor();
        }
        SetDirty(true);
        return true;
    }
    case kKeyPaste:
        Paste();
        SetDirty(true);
        return true;
    case kKeySelectAll:
        m_anchor = 0;
        m_cursor = GetLength();
        SetDirty(true);
        return true;
    default:
        return true;
    }
}

bool CGUIEditBox::CharInput(char16_t c, uint16_t, const char16_t*)
{
    // A refused character still returns true and changes nothing, selection included, because
    // these tests precede the deletion.
    if (m_refused.find(c) != std::u16string::npos)
        return true;
    if (m_maxLengthSet && GetLength() >= m_maxLength)
        return true;
    if (!AllowedByMode(c))
        return true;
    // Counts what is left once the selection is replaced: "12" with one digit selected leaves 1
    // and accepts the new digit, with none selected it leaves 2 and refuses.
    if (m_inputMode == kTwoDigits && GetLength() - (HasSelection() ? std::abs(m_cursor - m_anchor) : 0) > 1)
        return true;
    SetDirty(true);
    DeleteSelection();
    m_text.insert(size_t(m_cursor), 1, c);
    ++m_cursor;
    if (m_inputMode != kTwoDigits)
        ScrollToCursor();
    return true;
}

// ---- Focus and visibility

void CGUIEditBox::SetFocus(bool focus)
{
    // Stops repeated calls from selecting the text again and sending kChangedFocus a second time.
    if (focus == m_focused)
        return;
    m_focused = focus;
    SetDirty(true);
    if (focus && m_selectAllOnFocus) {
        m_anchor = 0;
        m_cursor = GetLength();
    }
    // Sent last, so receivers find the new focus state and selection in place.
    SendAppMessage(kChangedFocus, focus ? 1 : 0, this);
}

void CGUIEditBox::ReleaseFocus(CGUIElement*)
{
    // Sends the same messages as the Return and Escape keys, so an owner needs one way to accept
    // and one to cancel. m_focused is not changed here.
    SendAppMessage(m_saveOnExit ? kEditBoxReturn : kEditBoxEscape, reinterpret_cast<intptr_t>(this), this);
}

void CGUIEditBox::Show()
{
    if (m_popupMenu)
        m_popupMenu->Show();
    SetDirty(true);
    // A box that is not attached yet also records the wish in m_wantedVisible.
    if (!m_attached)
        m_wantedVisible = true;
    SetVisible(true);
}

void CGUIEditBox::Hide()
{
    if (m_popupMenu)
        m_popupMenu->Hide();
    CGUIElement::Hide();
}

// ---- Mouse

bool CGUIEditBox::HitTest(const GUIPoint* point)
{
    // Works on a copy, so the test follows the painted position while m_bounds stays put.
    CBigRect shifted = m_bounds;
    shifted.Offset(m_drawOffsetX, m_drawOffsetY);
    return shifted.Contains(*point);
}

bool CGUIEditBox::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    m_mouseSelecting = false;
    // The clear button is tried first, then the menu, then the text. The first two return true; a
    // click that places the cursor returns false, although a selection by dragging has begun.
    if (m_clearButton && m_clearButton->IsVisible() && m_clearButton->HitTest(point)) {
        m_clearButton->MouseDown(point, modifiers);
        Clear();
        return true;
    }
    if (m_popupMenu && m_popupMenu->HitTest(point)) {
        if (m_popupMenu->MouseDown(point, modifiers)) {
            m_menuTracking = true;
            SendAppMessage(m_popupMenu->GetEvent(0), modifiers, this);
        }
        return true;
    }
    CBigRect area = m_textArea;
    area.Offset(m_drawOffsetX, m_drawOffsetY);
    if (area.Contains(*point)) {
        const int i = CharIndexAt(point);
        // Anchor and cursor start out equal, and MouseDrag then moves the cursor alone. An empty
        // text has nothing to select and gets no anchor.
        m_anchor = m_text.empty() ? -1 : i;
        m_cursor = i;
        m_mouseSelecting = true;
        ScrollToCursor();
        SetDirty(true);
    }
    return false;
}

bool CGUIEditBox::MouseDrag(const GUIPoint* point)
{
    if (m_popupMenu && m_menuTracking) {
        if (m_popupMenu->MouseDrag(point))
            SendAppMessage(m_popupMenu->GetEvent(0), 0, this);
        return true;
    }
    if (!m_mouseSelecting)
        return false;
    m_cursor = CharIndexAt(point);
    // Dragging past an edge moves the cursor out of view, and this brings the hidden text in.
    ScrollToCursor();
    SetDirty(true);
    return true;
}

bool CGUIEditBox::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    if (m_popupMenu && m_menuTracking) {
        // Cleared before the menu is called, so a receiver that moves the box in response does not
        // make MoveTo close the menu again.
        m_menuTracking = false;
        if (m_popupMenu->MouseUp(point, modifiers))
            SendAppMessage(m_popupMenu->GetEvent(0), 0, this);
        return true;
    }
    // Ends a selection with the same false that MouseDown returned when it began.
    if (m_mouseSelecting) {
        m_mouseSelecting = false;
        return false;
    }
    if (m_clearButton && m_clearButton->IsVisible()) {
        m_clearButton->MouseUp(point, modifiers);
        SetDirty(true);
        return true;
    }
    return false;
}

bool CGUIEditBox::DoubleClick(const GUIPoint* point, uint32_t modifiers)
{
    if (m_clearButton && m_clearButton->IsVisible() && m_clearButton->HitTest(point)) {
        m_clearButton->MouseDown(point, modifiers);
        Clear();
    } else if (m_popupMenu && m_popupMenu->HitTest(point)) {
        if (m_popupMenu->DoubleClick(point, modifiers))
            SendAppMessage(m_popupMenu->GetEvent(0), modifiers, this);
    } else {
        // A double click anywhere else in the box selects the whole text.
        m_anchor = 0;
        m_cursor = GetLength();
    }
    SetDirty(true);
    return true;
}

// ---- Messages

bool CGUIEditBox::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    // Needs both names, so backgrounds made from pixels handed to the constructor are kept.
    // Palette colours need no work here, since ColourAt looks them up when painting.
    if (!m_backgroundNames[0].empty() && !m_backgroundNames[1].empty()) {
        // A copy of the name is passed because MakeBackground assigns to the stored one while
        // still using its argument.
        MakeBackground(0, std::u16string(m_backgroundNames[0]).c_str());
        MakeBackground(1, std::u16string(m_backgroundNames[1]).c_str());
        SetDirty(true);
    }
    return true;
}

// ---- Drawing

uint32_t CGUIEditBox::ColourAt(int entry) const
{
    // The lookup at each use makes palette changes show at the next paint; the mask keeps the low
    // 24 bits.
    return m_colourIndex[entry] != -1 ? CColorManager::GetColor(m_colourIndex[entry]) & 0xFFFFFF : m_colours[entry];
}

void CGUIEditBox::Draw()
{
    // Visibility follows the focus at paint time, and the mouse handlers test it, so they react to
    // the button as last drawn.
    if (m_clearButton)
        m_clearButton->SetVisible(m_focused);
    BeginOffscreenDraw();
    const int dx = m_drawOffsetX, dy = m_drawOffsetY;
    // A focused box uses the active image if it has one and otherwise falls back to the inactive
    // one, which may be null and then paints nothing.
    COffscreenBitmap* image = m_backgrounds[m_focused && m_backgrounds[0] ? 0 : 1].get();
    if (image)
        image->DrawAt(m_bounds.left + dx, m_bounds.top + dy);
    DrawText(nullptr);
    if (m_clearButton && m_clearButton->IsVisible()) {
        const CBigRect b = m_clearButton->GetBounds();
        m_clearButton->DrawImage(b.left + dx, b.top + dy);
    }
    EndOffscreenDraw();
    SetDirty(false);
}

void CGUIEditBox::DrawText(COffscreenBitmap*)
{
    const int f = m_focused ? 1 : 0;
    const int dx = m_drawOffsetX, dy = m_drawOffsetY;
    // With both images the fill is limited to the text area, so the picture around it stays
    // visible. Otherwise the fill covers the box except a one pixel edge, where the border goes.
    const bool bothImages = m_backgrounds[0] && m_backgrounds[1];
    CBigRect rect = bothImages ? m_textArea
                               : CBigRect(m_bounds.left + 1, m_bounds.top + 1, m_bounds.right - 1, m_bounds.bottom - 1);
    rect.Offset(dx, dy);
    FillRectWithColour(rect, ColourAt(kBackground + f));
    // Scrolled text starts left of the rectangle and may end right of it, so drawing is clipped
    // until the text and cursor are done.
    PushClipRect(&rect);
    SetTextStyle(m_font);
    const int start = m_anchor == -1 ? m_cursor : std::min(m_anchor, m_cursor);
    const int end = m_anchor == -1 ? m_cursor : std::max(m_anchor, m_cursor);
    const bool selection = HasSelection();
    int x = rect.left - m_scroll;
    // Paints one stretch in its colours and moves x on by its width, so the next stretch joins it.
    // For "abcdef" with the anchor at 4 and the cursor at 2, the stretches are "ab", "cd"
    // selected, and "ef".
    auto piece = [&](int from, int to, bool selected) {
        if (to <= from)
            return;
        const std::u16string part = GetDisplayPart(size_t(from), size_t(to - from));
        const int w = GetTextWidth(part.c_str());
        const CBigRect r(x, rect.top, x + w, rect.bottom);
        RGBColor fore, back;
        IntToRGBColor(&fore, ColourAt((selected ? 6 : kTextColour) + f));
        IntToRGBColor(&back, ColourAt(selected ? 2 + f : kBackground + f));
        if (selected)
            FillRectWithColour(r, ColourAt(2 + f));
        ::SetColors(&fore, &back);
        DrawTextInRect(CBigRect(x, rect.top, x + w + 2, rect.bottom), part.c_str(), 5);
        x += w;
    };
    // Before the selection (or the cursor), the selection, the rest: the cursor sits at its own place.
    piece(0, selection ? start : m_cursor, false);
    int cursorX = x;
    if (selection) {
        piece(start, end, true);
        // The cursor can be at either end of the selection, so its place is measured from the
        // start of the text rather than taken from x.
        cursorX = rect.left - m_scroll + WidthOf(0, size_t(m_cursor));
    }
    piece(selection ? end : m_cursor, GetLength(), false);
    // Painted after the text, which would otherwise cover the one pixel wide cursor.
    if (m_focused)
        FillRectWithColour(CBigRect(cursorX, rect.top + 2, cursorX + 1, rect.bottom - 1), m_cursorColour);
    // The border lies outside the clipped rectangle, so the clip has to be lifted first.
    PushClipRect(nullptr);
    if (m_border) {
        RGBColor border;
        IntToRGBColor(&border, ColourAt(kBorderColour + f));
        SetForeColor(border);
        const CBigRect b(m_bounds.left + dx, m_bounds.top + dy, m_bounds.right + dx, m_bounds.bottom + dy);
        MovePenTo(b.left, b.top);
        // Right and bottom lie just past the box, so the lines run one pixel inside them.
        DrawLineTo(b.right - 1, b.top);
        DrawLineTo(b.right - 1, b.bottom - 1);
        DrawLineTo(b.left, b.bottom - 1);
        DrawLineTo(b.left, b.top);
    }
}
