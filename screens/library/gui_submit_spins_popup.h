#pragma once
// CGUISubmitSpinsPopup: the modal question asked before the playing history is sent to the online
// playlist service. kSubmitMySpinsPopup opens it centred in the window with a four-line warning, Yes
// and No buttons and a "don't ask again" box; the answer is the owner's yes or no message, with value
// 1 while the box is off (ask again next time) and 0 when it is ticked. Return or "Y" answers yes,
// Escape or "N" no; a click outside the popup answers no. Other keys leave the question open. A mouse
// release answers with the button that was pressed, wherever it ends; a press elsewhere answers nothing.
// Thread: main thread only.

#include "gui/gui_modal_question.h"

#include <memory>

class CGUIButton;

class CGUISubmitSpinsPopup : public CGUIModalQuestion {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 175;

    CGUISubmitSpinsPopup();
    ~CGUISubmitSpinsPopup() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    static const char16_t* GetWarningLine(int index);
    CGUIButton* GetCheckBox() const { return m_box.get(); }

    void SetRect(const CBigRect& rect) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;

protected:
    void GetFrameColours(uint32_t* border, uint32_t* inside) override;
    void DrawQuestion() override;
    // 1 while the box is off (ask again), 0 when it is ticked.
    intptr_t AnswerValue() override;
    bool PressOther(const GUIPoint* point) override;

private:
    std::unique_ptr<CGUIButton> m_box;
    enum class Pressed { kNone, kYes, kNo };
    Pressed m_pressed = Pressed::kNone;
};
