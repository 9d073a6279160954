#pragma once
// CGUIListBox: a single-column list of text items with one selected row, keyboard and mouse selection,
// in-place renaming through an embedded edit box, and six notification messages its owner chooses
// (selection changed, rename begun, finished, cancelled, activate, delete). It is a scrolled window whose
// content is as tall as its rows. CGUIListBoxScrollable is the form the layout document makes: a panel
// with a vertical scroll bar around one embedded list, forwarding the list operations to it.
// Thread: main thread only.

#include "gui/gui_edit_box.h"
#include "gui/gui_panel.h"
#include "gui/gui_scrolled_window.h"

#include <memory>
#include <string>
#include <vector>

// The data object a list row may carry (the MIDI preset records). Its kind says whether the row reads
// "(read only)": 2 (a preset file that cannot be written) and 3 (a built-in preset) do.
class CGUIListBoxItemData {
public:
    virtual ~CGUIListBoxItemData() = default;
    virtual int GetItemType() const { return 0; }
};

class CGUIListBoxItem {
public:
    // The text is copied; the data (may be null) is owned.
    CGUIListBoxItem(const char16_t* text, int selectedColour, int colour, CGUIListBoxItemData* data, bool renamable);
    virtual ~CGUIListBoxItem();
    CGUIListBoxItem(const CGUIListBoxItem&) = delete;
    CGUIListBoxItem& operator=(const CGUIListBoxItem&) = delete;

    const std::u16string& GetText() const { return m_text; }
    void SetText(const char16_t* text) { m_text = text ? text : u""; }
    bool IsReadOnly() const;
    bool IsRenamable() const { return m_renamable; }
    int GetSelectedColour() const { return m_selectedColour; }
    int GetColour() const { return m_colour; }
    CGUIListBoxItemData* GetData() const { return m_data; }

private:
    std::u16string m_text;
    int m_selectedColour;
    int m_colour;
    CGUIListBoxItemData* m_data;
    bool m_renamable;
};

class CGUIListBox : public CGUIScrolledWindow {
public:
    enum Notify { kSelectionChanged = 0, kRenameBegun, kRenameFinished, kRenameCancelled, kActivate, kDelete };

    CGUIListBox();
    ~CGUIListBox() override;

    void SetNotifyMessage(int index, int id);
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    CGUIListBoxItem* GetItemAt(int index) const;
    CGUIListBoxItem* GetSelectedItem() const { return GetItemAt(m_selected); }
    int GetSelectedIndex() const { return m_selected; }
    void AddItem(CGUIListBoxItem* item);
    void InsertItem(CGUIListBoxItem* after, CGUIListBoxItem* item);
    void RemoveItem(CGUIListBoxItem* item);
    void RemoveAll();
    int FindItem(const char16_t* text) const;
    void SetSelectedIndex(int index, bool scrollIntoView);
    void ResetSelection() { m_selected = -1; }
    void BeginRename();
    void SetRenamable(bool on) { m_renamingAllowed = on; }
    void SetMinSize(int width, int height);
    bool IsEditing() const { return m_editing; }
    CGUIEditBox& GetEditor() { return m_editor; }
    int GetRowHeight() const { return m_rowHeight; }
    // The row drawn under a window point.
    int RowAt(const GUIPoint* point) const;
    void RecomputeSize();

    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    bool VerticalWheel(const GUIPoint* point, int32_t delta) override;
    bool HorizontalWheel(const GUIPoint* point, int32_t delta) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    bool WantsFocus() override { return m_editing; }
    void Update() override;
    void SetAttributes(int, const char16_t* const*, const char16_t* const*) override {}
    void DrawContent(const CBigRect& view) override;

private:
    void Notify(int which, int value);
    void FinishRename(bool accept);
    void PlaceEditor();

    int m_notify[6] = {};
    std::vector<CGUIListBoxItem*> m_items;
    int m_selected = -1;
    int m_rowHeight = 17;
    int m_textInset = 5;
    int m_minWidth = 0, m_minHeight = 0;
    bool m_editing = false;
    bool m_renamingAllowed = false;
    CGUIEditBox m_editor;
};

class CGUIListBoxScrollable : public CGUIPanel {
public:
    CGUIListBoxScrollable();
    CGUIListBoxScrollable(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIListBoxScrollable() override;

    CGUIListBox& GetList() { return m_list; }
    void SetNotifyMessage(int index, int id) { m_list.SetNotifyMessage(index, id); }
    int GetItemCount() const { return m_list.GetItemCount(); }
    CGUIListBoxItem* GetItemAt(int index) const { return m_list.GetItemAt(index); }
    CGUIListBoxItem* GetSelectedItem() const { return m_list.GetSelectedItem(); }
    int GetSelectedIndex() const { return m_list.GetSelectedIndex(); }
    void AddItem(CGUIListBoxItem* item) { m_list.AddItem(item); }
    void InsertItem(CGUIListBoxItem* after, CGUIListBoxItem* item) { m_list.InsertItem(after, item); }
    void RemoveItem(CGUIListBoxItem* item) { m_list.RemoveItem(item); }
    void RemoveAll() { m_list.RemoveAll(); }
    int FindItem(const char16_t* text) const { return m_list.FindItem(text); }
    void SetSelectedIndex(int index, bool scrollIntoView) { m_list.SetSelectedIndex(index, scrollIntoView); }
    void BeginRename() { m_list.BeginRename(); }
    void SetRenamable(bool on) { m_list.SetRenamable(on); }

    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override
    {
        return m_list.KeyDown(key, modifiers, text);
    }
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override
    {
        return m_list.CharInput(character, modifiers, text);
    }
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void SetSize(int32_t width, int32_t height) override;
    // A plain task element: it redraws when dirty (no drag auto-scroll of its own).
    float GetUrgency(uint32_t now) override { return CGUITaskElement::GetUrgency(now); }
    void Run() override { CGUITaskElement::Run(); }

private:
    void Init();
    CGUIListBox m_list;
};
