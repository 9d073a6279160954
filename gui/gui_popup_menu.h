#pragma once
// CGUIPopupMenu: the skinned drop-down menu. Closed it is a button (optionally showing the ticked
// item's text and a drop-down arrow); a press opens a list of 16-pixel text rows below it, drawn over
// the other widgets through a CGUIPopupWindow. A menu is either one-of-many ("one_only") or a set of
// independent ticks. It can mirror output properties, send a user-input event per item or one
// template event with the item's value, be driven by a learned MIDI knob or encoder (the highlighted
// choice is applied 500 ms after the last move), and announces the end of a selection with kCloseMenu.
// Thread: main thread, except the item operations (any thread; they take the item lock) and MIDI
// input (MIDI thread).

#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/gui_popups.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class COffscreenBitmap;
class UserIO_MessageData;

struct PopupMenuItem {
    std::u16string text;
    bool ticked = false;
    bool disabled = false;
    int event = -1;
    int value = 0;
    bool highlighted = false;
};

class CGUIPopupMenu : public CGUIMIDIAssignableControl {
public:
    static constexpr int kRowHeight = 16;

    // Either image may be null (every caller passes none); the images are not owned.
    CGUIPopupMenu(CGUIElement* openImage, CGUIElement* closedImage);
    CGUIPopupMenu(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIPopupMenu() override;

    void SetImages(CGUIElement* openImage, CGUIElement* closedImage);
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void BeginChildElement(const char16_t* tag, int count, const char16_t* const* names,
                           const char16_t* const* values) override;

    // Items.
    void AddItem(const char16_t* text, bool ticked);
    void RemoveItem(const char16_t* text);
    void RemoveAllItems();
    void SetItemTicked(const char16_t* text, bool ticked);
    // Ticks item n (alone in a one-only menu) and sends kCloseMenu.
    void SelectIndex(int index);
    bool IsItemTicked(const char* utf8Text);
    bool IsItemTicked(const std::u16string& text);
    // Returns: whether an item has that text.
    bool IsItemTickedByName(const char16_t* text, bool* ticked);
    bool GetItem(int index, std::u16string* text, bool* ticked);
    // The first ticked item, 0 when none is.
    int GetSelectedIndex();
    // The ticked item's index kept under a setting (written out at once). Reading ticks the stored
    // item (alone in a one-only menu) without sending anything; an index the menu has not is ignored.
    bool ReadPreference(const char16_t* key, int persist) override;
    bool WritePreference(const char16_t* key, int persist) override;
    // Each item's tick into a new array (the old one is deleted). Returns: false for an empty menu.
    bool GetTicks(uint8_t** ticks, int* count);
    int GetItemCount();
    std::u16string GetPreviousSelection();
    void SetItemDisabled(const char16_t* text, bool disabled);
    void SetItemDisabledAt(int index, bool disabled);
    // True also for a missing index.
    bool IsItemDisabled(int index);
    void SetItemEvent(int index, int event, int value);
    bool IsItemHighlighted(int index);

    // Settings.
    void SetOneOnly(bool oneOnly) { m_oneOnly = oneOnly; }
    void SetRightAligned(bool rightAligned) { m_growRight = !rightAligned; }
    void EnableSelectionDisplay(bool show) { m_showSelection = show; }
    void SetShowSelection(bool show, const char16_t* arrowImage, int textStyle, int offsetX, int offsetY);
    void SetTextStyle(int style) { m_textStyle = style; }
    void SetListWidth(int width);
    void SetDeferredDraw(bool deferred) { m_deferredDraw = deferred; }
    void SetMessage(const char16_t* text) { m_message = text ? text : u""; }
    // Ownership of `key` (a new[] array) passes to the menu. The ticks are not kept between runs.
    void SetPreferenceKey(char16_t* key);

    void Open();
    bool IsOpen() const { return m_popup.IsOpen(); }
    // The open list's rectangle (for drawing and hit testing).
    CBigRect GetListRect();
    CGUIPopupWindow* GetPopupWindow() { return &m_popup; }
    int GetHoveredItem() const { return m_hovered; }
    bool IsBrowsing() const { return m_browsing; }

    void Draw() override;
    virtual void DrawList();
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }
    void Update() override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool WantsKey(uint16_t key) override { return key == 53; }
    float GetUrgency(uint32_t now) override { return m_browsing ? 1.0f : -1.0f; }
    void Run() override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    void MIDIStep(int32_t direction, uint32_t steps) override;
    virtual void OnUserOutput(UserIO_MessageData* record);

private:
    class OutputReceiver : public CUserOutputMessageReceiver {
    public:
        explicit OutputReceiver(CGUIPopupMenu* owner) : m_owner(owner) {}
        void OnOutput(UserIO_MessageData* record) override { m_owner->OnUserOutput(record); }

    private:
        CGUIPopupMenu* m_owner;
    };

    void Init();
    void PlaceList();
    bool SelectByMouse(int row);
    void UntickAllLocked();
    void TickLocked(size_t index);
    void DrawNow();
    void SendItemEvent(const PopupMenuItem& item, int value);
    int TextWidth(const std::u16string& text);

    CBigRect m_listRect;
    std::u16string m_message;
    std::vector<PopupMenuItem> m_items;
    std::recursive_mutex m_itemLock;
    bool m_pressedInList = false;
    CGUIElement* m_previousModal = nullptr;
    std::u16string m_preferenceKey;
    CGUIPopupWindow m_popup;
    CGUIElement* m_openImage = nullptr;
    CGUIElement* m_closedImage = nullptr;
    int m_hovered = -1;
    bool m_ticksLeft = false;
    bool m_growRight = true;
    bool m_oneOnly = false;
    bool m_showSelection = false;
    std::u16string m_arrowImage = u"drop_down_triangle.png";
    int m_textStyle = 1;
    int m_selectionOffsetX = 0, m_selectionOffsetY = 0;
    int m_scrollOffset = 0;
    std::u16string m_previousSelection;
    uint32_t m_browseTime = 0;
    bool m_browsing = false;
    std::unique_ptr<UserIO_MessageData> m_template;
    bool m_deferredDraw = false;
    int m_selectionInset = 2;
    uint32_t m_lastScrollStep = 0;
    bool m_listDrawnDirty = true;
    OutputReceiver m_output{this};
    std::vector<int> m_itemOutputs;
};
