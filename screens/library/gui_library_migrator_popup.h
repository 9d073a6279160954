#pragma once
// CGUILibraryMigratorPopup: the question the library migrator asks once files are queued for another
// place: Copy, Move or Cancel, with a box that takes the originals out of the library when copying.
// kLibraryMigratorPopup opens it modal, centred in the window (value 1 disables Move: a queued song
// belongs to the iTunes library, whose files are only copied). A button decides on release under the
// pointer where it was pressed: Copy sends kLibraryMigratorPopupCopy with the box's state, Move
// kLibraryMigratorPopupMove, Cancel kLibraryMigratorPopupCancel; the popup then closes. A release
// elsewhere in the popup releases the buttons, one outside it unticks the box too; the popup stays.
// Escape closes it and answers Cancel; other keys are swallowed while it is open.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_element.h"
#include "gui/gui_popups.h"

#include <memory>

class CGUIButton;

class CGUILibraryMigratorPopup : public CMessageReceiver, public CGUIElement {
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 110;
    static constexpr const char16_t* kBoxLabel = u"Take originals out of the library";

    CGUILibraryMigratorPopup();
    ~CGUILibraryMigratorPopup() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    bool IsOpen() const { return m_popup.IsOpen(); }
    CGUIButton* GetCopyButton() const { return m_copy.get(); }
    CGUIButton* GetMoveButton() const { return m_move.get(); }
    CGUIButton* GetCancelButton() const { return m_cancel.get(); }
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
    void Close();
    void ReleaseAll();
    void DrawNow();

    std::unique_ptr<CGUIButton> m_move;
    std::unique_ptr<CGUIButton> m_copy;
    std::unique_ptr<CGUIButton> m_cancel;
    std::unique_ptr<CGUIButton> m_box;
    CGUIPopupWindow m_popup;
    uint32_t m_fill;
};
