#pragma once
// CGUIModalQuestion: the base of the small modal yes/no windows made in code. It holds the Yes and
// No buttons and the popup window layer; opening centres the question in the window, makes it the
// modal element, dims the window behind it and gives it the keyboard focus; answering closes it, hands the modal element and
// the focus back, sends the owner's yes or no message (none for kUnknown) with the value the
// question gives, and hides it. A click outside answers no; a press and release on a button answers
// with that button. The frame is a 2-pixel border around the inside colour; subclasses draw their
// text (and other controls) inside it and choose their keys.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_element.h"
#include "gui/gui_popups.h"

#include <cstdint>
#include <functional>
#include <memory>

class CGUIButton;

// The look of every small modal window made in code, drawn while `popup` is open and inside its clip:
// `bounds` in `border` with a 2-pixel frame, the rest in `inside`, then `content` (the window's text
// and controls) over it.
void DrawModalFrame(CGUIPopupWindow* popup, const CBigRect& bounds, uint32_t border, uint32_t inside,
                    const std::function<void()>& content);
// Sets the text style of a modal window's text (style 1) in the colour `rgb` (0xRRGGBB).
void SetModalTextColour(uint32_t rgb);

class CGUIModalQuestion : public CMessageReceiver, public CGUIElement {
public:
    // The question's size and the Yes and No button images (off, on) on the buttons' background colour.
    CGUIModalQuestion(int width, int height, const char16_t* yesOff, const char16_t* yesOn, const char16_t* noOff,
                      const char16_t* noOn, const char16_t* buttonBackground);
    ~CGUIModalQuestion() override;

    void SetYesMessage(int id) { m_yesMessage = id; }
    void SetNoMessage(int id) { m_noMessage = id; }
    bool IsOpen() const { return m_popup.IsOpen(); }
    CGUIButton* GetYesButton() const { return m_yes.get(); }
    CGUIButton* GetNoButton() const { return m_no.get(); }

    void Draw() override;
    void Update() override {}
    void SetVisible(bool visible) override;
    // Places the question (and, in subclasses, its buttons) and shows it.
    void SetRect(const CBigRect& rect) override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint*) override { return false; }
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool WantsFocus() override { return IsOpen(); }
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }

protected:
    // Opens the question centred in the layout's window. Returns: false without a layout.
    bool OpenCentred();
    // Closes the question and sends the yes or no message with AnswerValue().
    void Answer(bool yes);
    void DrawNow();

    // The frame's border and inside colours.
    virtual void GetFrameColours(uint32_t* border, uint32_t* inside) = 0;
    // The text and extra controls, drawn inside the popup's clip after the frame.
    virtual void DrawQuestion() = 0;
    // The value the answer message carries.
    virtual intptr_t AnswerValue() { return 0; }
    // A press inside the question that is not on Yes or No. Returns: whether it was taken.
    virtual bool PressOther(const GUIPoint* point) { return false; }

    std::unique_ptr<CGUIButton> m_yes;
    std::unique_ptr<CGUIButton> m_no;
    CModalVeil m_veil;  // the window behind the question, dimmed while it is open
    CGUIPopupWindow m_popup;

private:
    void GiveBack();

    int m_width, m_height;
    int m_yesMessage = 1309, m_noMessage = 1309;
};
