#pragma once
// Two small modal popups that owners create in code:
// - CGUIColorPicker: a grid of colour swatches that opens over the window when its owner passes it a
//   click; the next click closes it and, on a swatch, picks that colour (the owner's select message).
// - CGUIConfirmationPopupWindow: a 300 x 100 box centred in the window with up to two lines of text and
//   Yes and No buttons, opened by kPopupLibraryEditConfirmation with a CGUIConfirmationText record and
//   answering with the owner's Yes or No message; kPopupLibraryEditConfirmationIsPoppedUp asks whether
//   it shows.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_element.h"
#include "gui/gui_modal_question.h"
#include "gui/gui_popups.h"

#include <memory>
#include <string>
#include <vector>

class CGUIButton;

class CGUIColorPicker : public CGUIElement {
public:
    static constexpr int kCellWidth = 22;
    static constexpr int kCellHeight = 14;

    CGUIColorPicker(int columns, int rows);
    ~CGUIColorPicker() override;

    void SetPosition(int x, int y);
    void SetColor(int column, int row, uint32_t rgb);
    uint32_t GetColor(int column, int row) const;
    int GetColumns() const { return m_columns; }
    int GetRows() const { return m_rows; }
    void SetSelectMessage(int id) { m_selectMessage = id; }
    uint32_t GetSelectedColor() const { return m_picked; }
    bool IsOpen() const { return m_popup.IsOpen(); }
    CBigRect GetPopupRect() const { return m_popupRect; }

    // Opens the grid when closed, closes it when open, and picks the swatch under the point.
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override {}
    bool WantsKey(uint16_t key) override { return key == 53; }
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t*) override { return key == 53 && modifiers == 0; }
    void Draw() override;

private:
    uint32_t m_picked = 0;
    CGUIElement* m_previousModal = nullptr;
    CBigRect m_popupRect;
    bool m_pressed = false;
    int m_columns, m_rows;
    std::vector<uint32_t> m_colours;
    CGUIPopupWindow m_popup;
    int m_selectMessage = 0;
};

// The two lines of a confirmation question, each at most 254 units and zero-terminated within its
// 255 units; senders of kPopupLibraryEditConfirmation pass the address of one.
struct CGUIConfirmationText {
    char16_t lines[2][255];
};

class CGUIConfirmationPopupWindow : public CGUIModalQuestion {
public:
    CGUIConfirmationPopupWindow();
    ~CGUIConfirmationPopupWindow() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    const std::u16string& GetLine(int i) const { return m_lines[i & 1]; }

    void SetRect(const CBigRect& rect) override;
    // Return answers yes, any other key no; "Y" yes, any other character no.
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;

protected:
    void GetFrameColours(uint32_t* border, uint32_t* inside) override;
    void DrawQuestion() override;

private:
    void ReadColours();

    uint32_t m_inner = 0, m_outer = 0, m_text = 0;
    std::u16string m_lines[2];
    bool m_hasLines[2] = {};
};
