#pragma once
// CGUIEditBox: the single-line text field (search fields, names, numeric entries). It keeps a UTF-16
// text with a cursor and a selection, takes characters and editing keys while it has the keyboard
// focus, scrolls its text horizontally, cuts, copies and pastes through the system clipboard, can
// restrict input to numbers, two digits or a base-32 alphabet, limits the length, and tells the
// application about Return, Escape and focus changes (kEditBoxReturn, kEditBoxEscape, kChangedFocus).
// It draws optional background images per focus state, the text with selection and cursor, a border
// and an optional clear button, and can forward clicks to an attached popup menu.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_task_element.h"
#include "gui/offscreen_bitmap.h"

#include <array>
#include <memory>
#include <string>

class CGUIButton;

class CGUIEditBox : public CGUITaskElement, public CMessageReceiver {
public:
    // Input modes.
    enum { kAnyText = 0, kNumber = 1, kNumberWithScaling = 2, kTwoDigits = 3, kBase32 = 4 };
    // Key codes the box handles beyond the usual ones: the edit commands the shell sends.
    enum { kKeyCut = 257, kKeyCopy = 258, kKeyPaste = 259, kKeySelectAll = 260 };

    CGUIEditBox();
    CGUIEditBox(int count, const char16_t* const* names, const char16_t* const* values);
    // Both background images are required; the clear button is made when both button images are
    // given; `popupMenu` (not owned, may be null) gets the clicks on it.
    CGUIEditBox(const SkinImageData* activeBackground, const SkinImageData* inactiveBackground,
                const SkinImageData* buttonOff, const SkinImageData* buttonOn, CGUIElement* popupMenu);
    ~CGUIEditBox() override;

    // ---- Element
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override;
    void Hide() override;
    void Show() override;
    void Update() override {}
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocus(bool focus) override;
    bool HasFocus() override { return m_focused; }
    bool WantsFocus() override { return m_focused; }
    void ReleaseFocus(CGUIElement* next) override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool Receive(int message, intptr_t value, void* sender) override;
    // The characters drawn for a part of the text (the password box masks them).
    virtual std::u16string GetDisplayText(const std::u16string& part) { return part; }
    // The characters drawn for `count` characters of the content from `start` (clipped to the content).
    virtual std::u16string GetDisplayPart(size_t start, size_t count)
    {
        return start < m_text.size() ? GetDisplayText(m_text.substr(start, count)) : std::u16string();
    }

    // ---- Text
    // Null does nothing (0); else the text, all selected. Returns: the length.
    int SetText(const char16_t* text);
    bool SetShownText(const char16_t* text) override
    {
        SetText(text);
        return true;
    }
    // A copy owned by the box, valid until the next GetText, SetText or destruction.
    const char16_t* GetText();
    const std::u16string& Text() const { return m_text; }
    void Clear();
    int GetLength() const { return static_cast<int>(m_text.size()); }
    void SetColors(uint32_t text, uint32_t selectedText, uint32_t border, uint32_t unfocusedBackground,
                   uint32_t focusedBackground, uint32_t selectedBackground);
    void SetCursorColor(uint32_t rgb) { m_cursorColour = rgb; }
    void SetInputMode(int mode) { m_inputMode = mode; }
    int GetInputMode() const { return m_inputMode; }
    void SetSaveOnExit(bool on) { m_saveOnExit = on; }
    void SetSelectAllOnFocus(bool on) { m_selectAllOnFocus = on; }
    void SetRefusedCharacters(const char16_t* characters) { m_refused = characters ? characters : u""; }
    const std::u16string& GetRefusedCharacters() const { return m_refused; }
    void SetMaxLength(int length)
    {
        m_maxLength = length;
        m_maxLengthSet = true;
    }
    int GetMaxLength() const { return m_maxLength; }
    // The text's integer value in the number modes, else 0.
    int GetNumber() const;
    float GetMultiplier() const { return m_multiplier; }
    void SetFont(int index);
    int GetCursor() const { return m_cursor; }
    void SetCursor(int cursor) { m_cursor = cursor; }
    int GetAnchor() const { return m_anchor; }
    void SetAnchor(int anchor) { m_anchor = anchor; }
    bool HasSelection() const { return m_anchor != -1 && m_anchor != m_cursor; }
    int GetCursorX();
    int GetScroll() const { return m_scroll; }
    void SetTextOffset(int h, int v);
    void SetTextSize(int height, int width);
    void SetDrawOffset(int x, int y);
    const CBigRect& GetTextArea() const { return m_textArea; }
    CGUIButton* GetClearButton() const { return m_clearButton.get(); }
    bool IsRegisteredForFocus() const { return m_registeredForFocus; }
    // The character index at a window point (at least 0).
    int CharIndexAt(const GUIPoint* point);

protected:
    void Init();
    void DeleteSelection();
    void ScrollToCursor();
    void InsertText(const std::u16string& text);
    void Paste();
    bool AllowedByMode(char16_t c) const;
    void MoveCursor(int to, bool extend);
    int WidthOf(size_t start, size_t count);
    uint32_t ColourAt(int entry) const;
    void DrawText(COffscreenBitmap* frame);
    void RebuildBitmaps();
    void MakeBackground(int which, const char16_t* name);

    int m_inputMode = kAnyText;
    bool m_focused = true;
    bool m_saveOnExit = true;
    bool m_selectAllOnFocus = false;
    std::u16string m_returned;
    int m_cursor = 0;
    int m_anchor = -1;
    int m_scroll = 0;
    int m_offsetH = 0, m_offsetV = 0;
    bool m_fixedTextSize = false;
    int m_drawOffsetX = 0, m_drawOffsetY = 0;
    uint32_t m_cursorColour = 0xFFFFFF;
    bool m_border = true;
    std::unique_ptr<COffscreenBitmap> m_backgrounds[2];  // active, inactive
    std::unique_ptr<CGUIButton> m_clearButton;
    int m_buttonGap = 0, m_buttonOffset = 0;
    int m_font = 1;
    CBigRect m_textArea{0, 0, 50, 15};
    bool m_mouseSelecting = false;
    CGUIElement* m_popupMenu = nullptr;
    bool m_menuTracking = false;
    std::u16string m_text;
    std::u16string m_refused;
    int m_maxLength = 0;
    bool m_maxLengthSet = false;
    float m_number = 0.0f;
    float m_multiplier = 1.0f;
    std::array<int, 12> m_colourIndex;
    std::array<uint32_t, 12> m_colours;
    std::u16string m_backgroundNames[2];
    bool m_registeredForFocus = false;
    int m_textWidth = 0, m_textHeight = 0;
};
