#pragma once
// CGUIAdvancedPopupMenu: the skinned drop-down control. Closed, it shows the current choice (or a pair
// of on/off images); clicked, it opens a cascade of lists over the window, one per open level of a tree
// of CGUIMenuElement nodes (a node with children opens its own list to the right of its row after the
// pointer rests on it for 500 ms). It is driven by the pointer, the arrow keys, Return and Escape, a
// learned MIDI control (absolute position or relative steps; while closed the choice is sent 500 ms
// after the last move, while open the hovered item is chosen after 3 s without a pointer move) and a
// user-input event with relative steps. An application message or an output property carries the items
// as a tree atom; the widget's output names the current item. A choice sends the widget's event with the
// item's data and a pointer-kind user-input message with the same data.
// Thread: main thread, except MIDIInput and MIDIStep (MIDI thread); the menu lock guards the tree and
// the state, the drawing lock the closed widget's drawing (always taken in that order).

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "bus/userio_message_receiver.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/offscreen_bitmap.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CEffectMenuTreeAtom;
class CGUIPopupWindow;
class UserIO_MessageData;

// The populate record: the publisher's tree (the effect unit's menu tree).
using CGUIAdvancedPopupMenuTreeAtom = CEffectMenuTreeAtom;

struct CGUIAdvancedPopupMenuStyle {
    CGUIAdvancedPopupMenuStyle();
    ~CGUIAdvancedPopupMenuStyle();

    int textStyle = 1;
    std::unique_ptr<COffscreenBitmap> tick, on, off, dropdown, arrow;
    int closedBackground = 61;
    int subMenuBackground = 62;
    int selectionText = 16;
    int itemText = 63;
    int highlightedText = 16;
    int disabledText = 16;
    int border = 65;
    int padding = 4;
    int rowHeight = 16;
    int tickColumn = 12;
};

class CGUIMenuElement : public CGUIElement {
public:
    CGUIMenuElement(const char16_t* label, CGUIMenuElement* parent, intptr_t data, CGUIAdvancedPopupMenuStyle* style);
    ~CGUIMenuElement() override;

    CGUIMenuElement* AddChild(intptr_t data, const char16_t* label);
    CGUIMenuElement* FindChild(const std::u16string& label) const;
    // Pixels a row needs for `label`.
    int NeedWidth(const std::u16string& label) const;
    void ComputeSize();
    void SortChildren();
    bool IsOpen() const;
    bool HasChildren() const { return !children.empty(); }

    std::u16string label;
    int16_t index = 0;
    int16_t flatIndex = 0;
    bool disabled = false;
    bool highlighted = false;
    bool checked = false;
    bool choosable = false;
    std::vector<CGUIMenuElement*> children;  // owned
    CGUIMenuElement* parent;
    intptr_t data;
    CBigRect rect;  // the node's own list; right = -1: to be measured again
    std::unique_ptr<CGUIPopupWindow> popup;
    CGUIAdvancedPopupMenuStyle* style;
};

class CGUIAdvancedPopupMenu : public CGUIMIDIAssignableControl,
                              public CMessageReceiver,
                              public CUserOutputMessageReceiver,
                              public CUserIOMessageReceiver {
public:
    enum Direction { kPrevious, kNext, kIntoSubMenu, kToParent };

    CGUIAdvancedPopupMenu();
    CGUIAdvancedPopupMenu(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIAdvancedPopupMenu() override;

    // ---- Element and task
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override {}
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool WantsKey(uint16_t key) override { return key >= 123 && key <= 126; }
    void Detach(CGUILayoutContainer* parent) override;
    void Attach(CGUILayoutContainer* parent) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Run() override;
    float GetUrgency(uint32_t now) override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    void MIDIStep(int32_t direction, uint32_t steps) override;

    // ---- Buses
    bool Receive(int message, intptr_t value, void* sender) override;
    virtual void DrawOpenSubMenus();
    void OnOutput(UserIO_MessageData* record) override;
    virtual bool HandleUserIO(int event, UserIO_MessageData* record);
    bool Handle(int event, UserIO_MessageData* record) override { return HandleUserIO(event, record); }

    // ---- Population
    void Populate(const CGUIAdvancedPopupMenuTreeAtom* atom);
    CGUIMenuElement* AddItem(const char16_t* label, bool checked, bool choosable, intptr_t data);
    CGUIMenuElement* AddItemPath(bool checked, bool choosable, intptr_t data,
                                 const std::vector<std::u16string>& labels);
    void SelectPath(const std::vector<std::u16string>& labels);
    void ResetCursor();
    void EnterSubMenu(const char16_t* label);
    void LeaveSubMenu();
    CGUIMenuElement* FindItem(const char16_t* label);
    void SetItemDisabled(bool disabled, const char16_t* label);
    void RemoveItem(const char16_t* label);
    void Clear();
    void SetAlphabetized(bool on);
    intptr_t GetSelectedData();
    void SelectByData(intptr_t data);
    void SetBitmaps(const SkinImageData* on, const SkinImageData* off);
    void SetDropdownBitmap(const SkinImageData* image);

    // ---- State (tests and owners)
    bool IsOpen() const { return m_open; }
    CGUIMenuElement* GetRoot() const { return m_root.get(); }
    CGUIMenuElement* GetSelection() const { return m_selection; }
    CGUIMenuElement* GetHovered() const { return m_hovered; }
    bool IsChoicePending() const { return m_choicePending; }
    int GetFlatCount();
    const std::vector<CGUIMenuElement*>& GetOpenChain() const { return m_openChain; }
    CGUIAdvancedPopupMenuStyle& GetStyle() { return m_style; }
    // A click on the closed widget.
    void Open();
    void CloseAll();
    void Navigate(Direction direction);

private:
    void InitDefaults();
    bool Choose(CGUIMenuElement* item, bool delayed, bool send);
    void SendChoice(CGUIMenuElement* item, bool send);
    // The choice a MIDI move left waiting goes out now, with the same messages as a click's.
    void SendPendingChoice();
    void NumberItems();
    void NumberFrom(CGUIMenuElement* node);
    void SortAll();
    void PlaceRoot();
    void PlaceSubMenu(CGUIMenuElement* node);
    CBigRect Clamped(CGUIMenuElement* node) const;
    void OpenSubMenu(CGUIMenuElement* node);
    void CloseSubMenu(CGUIMenuElement* node);
    void DrawSubMenu(CGUIMenuElement* node);
    void SetHighlight(CGUIMenuElement* item, bool on, bool redraw);
    void InvertRow(CGUIMenuElement* item);
    void HoverPass(const GUIPoint& pointer);
    void Resync();
    void MIDISelect(CGUIMenuElement* item);
    void DropReferencesUnder(CGUIMenuElement* node);
    void DoClear();
    uint32_t Colour(int index) const;

    std::unique_ptr<CGUIMenuElement> m_root;
    CGUIMenuElement* m_selection = nullptr;
    std::vector<CGUIMenuElement*> m_openChain;
    CGUIMenuElement* m_hovered = nullptr;
    std::vector<CGUIMenuElement*> m_flat;
    int m_selectedPadding = 2;
    int m_choosableCount = 0;
    bool m_alphabetized = false;
    bool m_resync = false;
    bool m_open = false;
    bool m_needsSort = false;
    bool m_indexDirty = false;
    bool m_pointerTracking = true;
    bool m_inside = false;
    bool m_choicePending = false;
    GUIPoint m_lastPointer;
    CGUIElement* m_previousModal = nullptr;
    CGUIMenuElement* m_pendingItem = nullptr;
    CGUIMenuElement* m_cursor = nullptr;
    uint32_t m_hoverTime = 0;
    uint32_t m_pendingTime = 0;
    CGUIAdvancedPopupMenuStyle m_style;
    std::recursive_mutex m_menuLock;
    std::recursive_mutex m_drawLock;
    bool m_midiBrowsing = false;
    uint32_t m_midiTime = 0;
    int m_populateMessage = 1309;
    int m_populateOutput = -1;
    intptr_t m_rememberedData = 0;
    int m_relativeSelectEvent = -1;
    int m_relativeDeck = -1, m_relativeDeckSet = 0;  // where the relative select event was bound
    std::unique_ptr<UserIO_MessageData> m_template;
    bool m_readingOutputs = false;
};
