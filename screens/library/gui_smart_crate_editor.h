#pragma once
// The smart-crate editor: a modal window that shows a smart crate's rules as rows (field, operator,
// value, delete), a match-all and a live-update check box, Add Rule, Save and Cancel. The rows are the
// children of a scrolled element window inside a panel with a vertical scroll bar. It opens on
// kSmartCratePopup (the value: the smart crate, or none for a new one); Save writes the rows back
// into the crate as typed rules (a new crate "crate N" when there was none) and asks for the crate to
// be refilled.
//
// CGUISmartCrateRule: one row. Its field menu offers a fixed table of song fields, its operator menu
// the operators of the field's kind; the value box is kept in the form the field needs (digits for
// BPM and year, a short date for the date added) and hidden for the flag field.
//
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "gui/gui_element.h"
#include "gui/gui_popups.h"

#include <memory>
#include <string>
#include <vector>

class CGUIButton;
class CGUIEditBox;
class CGUIPanel;
class CGUIPopupMenu;
class CGUIScrolledElementWindow;
class CSmartCrate;
class CSmartCrateRule;

class CGUISmartCrateRule : public CGUIElement, public CMessageReceiver {
public:
    static constexpr int kWidth = 580, kHeight = 28;
    static constexpr int kFieldCount = 15;

    // A default row: the first field ("added"), its first operator, the value reset.
    CGUISmartCrateRule();
    // A row showing `rule`.
    explicit CGUISmartCrateRule(CSmartCrateRule* rule);
    ~CGUISmartCrateRule() override;
    CGUISmartCrateRule(const CGUISmartCrateRule&) = delete;
    CGUISmartCrateRule& operator=(const CGUISmartCrateRule&) = delete;

    // A new typed rule from the row (validated first), or null when the value makes none.
    CSmartCrateRule* BuildRule();
    void LoadRule(CSmartCrateRule* rule);

    // The field (by menu index) and the operator (by index in the field's list) chosen, as the menus
    // would on a click.
    void ChooseField(int index);
    void ChooseOperator(int index);
    int GetFieldIndex();
    int GetOperatorIndex();
    const char16_t* GetFieldName(int index) const;
    std::u16string GetOperatorName();
    void SetValue(const char16_t* text);
    std::u16string GetValue() const;
    bool IsValueShown() const;
    // Puts the value into the field's form (see the class comment).
    void Validate();

    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    // The row or one of its controls.
    bool IsDirty() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    bool WantsFocus() override;
    bool HasFocus() override { return m_focused; }
    void SetFocus(bool focus) override;
    void MoveTo(int32_t x, int32_t y) override;
    void Attach(CGUILayoutContainer* parent) override;
    void Detach(CGUILayoutContainer* parent) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    CGUIPopupMenu* GetFieldMenu() const { return m_field.get(); }
    CGUIPopupMenu* GetOperatorMenu() const { return m_operator.get(); }
    CGUIEditBox* GetValueBox() const { return m_value.get(); }
    CGUIButton* GetDeleteButton() const { return m_delete.get(); }

private:
    void Build();
    void FillOperators();
    void UpdateValueBox();
    int FieldId();

    std::unique_ptr<CGUIPopupMenu> m_field;
    std::unique_ptr<CGUIPopupMenu> m_operator;
    std::unique_ptr<CGUIEditBox> m_value;
    std::unique_ptr<CGUIButton> m_delete;
    CGUIElement* m_pressed = nullptr;
    int m_operatorList = -1;
    bool m_operatorsChanged = true;
    bool m_focused = false;
};

class CGUISmartCrateEditPopup : public CMessageReceiver, public CGUIElement {
public:
    static constexpr int kWidth = 620, kHeight = 339;
    static constexpr int kMaxRules = 20;
    // The rules panel: a row, a little room and the scroll bar across; down, a view of seven whole rows
    // under the frame's top line, so that the first and the last rows meet its edges.
    static constexpr int kRulesWidth = 600, kRulesHeight = 7 * CGUISmartCrateRule::kHeight + 1;

    CGUISmartCrateEditPopup();
    ~CGUISmartCrateEditPopup() override;
    CGUISmartCrateEditPopup(const CGUISmartCrateEditPopup&) = delete;
    CGUISmartCrateEditPopup& operator=(const CGUISmartCrateEditPopup&) = delete;

    bool Receive(int message, intptr_t value, void* sender) override;
    bool IsOpen() const { return m_popup.IsOpen(); }
    // Places the editor's parts for the rectangle and shows it.
    void SetRect(const CBigRect& rect) override;
    void LoadCrate();
    // Writes the rows into the crate (made when there is none). Returns: the crate, or null.
    CSmartCrate* ApplyToCrate();
    void Close(bool save);
    // Appends a default row (at most kMaxRules) and scrolls it into view. Returns: whether one was added.
    bool AddRule();

    int GetRuleCount() const { return int(m_rows.size()); }
    CGUISmartCrateRule* GetRule(int index) const { return m_rows[size_t(index)].get(); }
    CSmartCrate* GetCrate() const { return m_crate; }
    CGUIButton* GetMatchAll() const { return m_matchAll.get(); }
    CGUIButton* GetLiveUpdate() const { return m_liveUpdate.get(); }
    CGUIButton* GetAddRule() const { return m_addRule.get(); }
    CGUIButton* GetSave() const { return m_save.get(); }
    CGUIButton* GetCancel() const { return m_cancel.get(); }
    CGUIPanel* GetRulesPanel() const { return m_rulesPanel.get(); }

    void Draw() override;
    void Update() override;
    void SetVisible(bool visible) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool VerticalWheel(const GUIPoint* point, int32_t delta) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    bool WantsFocus() override { return IsOpen(); }
    bool WantsKey(uint16_t) override { return IsOpen(); }

private:
    void ReadColours();
    void DrawNow();
    CGUISmartCrateRule* FocusedRow() const;
    void AppendRow(std::unique_ptr<CGUISmartCrateRule> row);
    void RemoveRow(CGUISmartCrateRule* row);
    void RemoveAllRows();

    CSmartCrate* m_crate = nullptr;
    std::vector<std::unique_ptr<CGUISmartCrateRule>> m_rows;
    // The window holds the rows (not owned) and is the panel's content (not owned): both go before the
    // rows, the panel first.
    std::unique_ptr<CGUIScrolledElementWindow> m_rulesWindow;
    std::unique_ptr<CGUIPanel> m_rulesPanel;
    std::unique_ptr<CGUIButton> m_matchAll, m_liveUpdate, m_addRule, m_save, m_cancel;
    CGUIElement* m_pressed = nullptr;
    CModalVeil m_veil;  // raised before the popup's own overlay, lowered after it
    CGUIPopupWindow m_popup;
    uint32_t m_frame = 0, m_panel = 0, m_rulesBackground = 0, m_title = 0;
};
