#pragma once
// CGUISubmitSpinsPopup: the modal question asked before the playing history is sent to the online
// playlist service. kSubmitMySpinsPopup opens it centred in the window with a four-line warning, Yes
// and No buttons and a "don't ask again" box; the answer is the owner's yes or no message, with value
// 1 while the box is off (ask again next time) and 0 when it is ticked. Return or "Y" answers yes,
// Escape or "N" no; a click outside the popup answers no. Other keys leave the question open.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_element.h"
#include "gui/gui_popups.h"

#include <memory>

class CGUIButton;

class CGUISubmitSpinsPopup : public CMessageReceiver, public CGUIElement {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 175;

    CGUISubmitSpinsPopup();
    ~CGUISubmitSpinsPopup() override;

    void SetYesMessage(int id) { m_yesMessage = id; }
    void SetNoMessage(int id) { m_noMessage = id; }
    bool Receive(int message, intptr_t value, void* sender) override;
    bool IsOpen() const { return m_popup.IsOpen(); }
    static const char16_t* GetWarningLine(int index);
    CGUIButton* GetYesButton() const { return m_yes.get(); }
    CGUIButton* GetNoButton() const { return m_no.get(); }
    CGUIButton* GetCheckBox() const { return m_box.get(); }

    void Draw() override;
    void Update() override {}
    void SetVisible(bool visible) override;
    void SetRect(const CBigRect& rect) override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint*) override { return false; }
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    bool WantsFocus() override { return IsOpen(); }
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }

private:
    void Close(bool yes);
    void DrawNow();

    std::unique_ptr<CGUIButton> m_yes;
    std::unique_ptr<CGUIButton> m_no;
    std::unique_ptr<CGUIButton> m_box;
    CGUIPopupWindow m_popup;
    int m_yesMessage = 1309, m_noMessage = 1309;
};
