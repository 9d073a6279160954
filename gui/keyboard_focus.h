#pragma once
// CKeyboardFocusManager: the focus chain of the interface. Widgets that take keys put themselves in
// an ordered chain; one entry has the focus; the tab key steps through the entries that may take it
// (enabled, visible and attached), a click focuses the widget under the pointer, and one saved entry
// per screen brings the focus back when a screen returns. CTypeAheadBuffer collects the characters
// typed in quick succession (the library jumps to the matching row).
// Thread: main thread only; the chain is not locked.

#include "bus/message_dispatcher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUIElement;
class CGUILayoutContainer;
struct GUIPoint;

class CKeyboardFocusItem {
public:
    CKeyboardFocusItem(int32_t focusId, bool enabled, CGUIElement* element)
        : focusId(focusId), enabled(enabled), element(element)
    {
    }
    virtual ~CKeyboardFocusItem() = default;

    int32_t focusId;
    bool enabled;
    CGUIElement* element;  // not owned
};

class CKeyboardFocusManager : public CMessageReceiver {
public:
    // `slots` saved entries, numbered from 1 (the screens use 1 to 7).
    explicit CKeyboardFocusManager(int slots);
    ~CKeyboardFocusManager() override;
    CKeyboardFocusManager(const CKeyboardFocusManager&) = delete;
    CKeyboardFocusManager& operator=(const CKeyboardFocusManager&) = delete;

    // The element is told it has no focus and a new entry joins the end (or the front) of the chain.
    void AddItem(CGUIElement* element, bool enabled);
    void AddItemFirst(CGUIElement* element, bool enabled);
    // Behind the first entry of `after`; with no `after` at the front; nothing when `after` is absent.
    void InsertItemAfter(CGUIElement* element, CGUIElement* after, bool enabled);
    // Moves the focus away from the element first when it has it, then drops its entries and the
    // saved slots that point at them.
    void RemoveItem(CGUIElement* element);
    // Drops the element's entries without moving the focus on (a widget going away while the tree is
    // torn down, when the other entries may already be gone): nothing is focused when it had the focus.
    void ForgetItem(CGUIElement* element);
    void SetItemEnabled(CGUIElement* element, bool enabled);
    void SetEnabledById(int32_t focusId, bool enabled);
    CGUIElement* FindElementById(int32_t focusId);
    // `element` takes over the entries with that focus id (and their focus).
    void SetElementForId(int32_t focusId, CGUIElement* element);

    // A click: focuses an element of the chain that is visible and attached (enabled or not).
    void SetFocus(CGUIElement* element);
    void SetFocusAt(CGUILayoutContainer* container, const GUIPoint* point);
    // The tab key: the next entry that may take the focus, wrapping at the ends. Without a focused
    // entry a forward step starts at the first entry, a backward step at the last.
    void FocusNext(bool forward);
    // The first entry whose widget is visible in the screen and page shown (attached or not, enabled
    // or not); none when there is none.
    void FocusFirstVisible();
    // The focused element loses its focus mark and nothing is focused until the next focus move.
    void ClearFocusMark();
    // Steps forward when the focused widget is hidden or detached (or nothing is focused).
    void ValidateFocus();
    CGUIElement* GetFocusedElement() const { return m_current ? m_current->element : nullptr; }

    void SaveFocus(int slot);
    void RestoreFocus(int slot);
    // Registers for the seven screen messages (the layout manager calls it after registering itself,
    // so that it saves the focus of the screen being left before this restores the next one's).
    void RegisterForScreens();

    // Screen messages 898-904 restore the focus of their slot (message - 897).
    bool Receive(int message, intptr_t value, void* sender) override;

    int GetItemCount() const { return static_cast<int>(m_chain.size()); }

private:
    bool Qualifies(const CKeyboardFocusItem* item) const;
    int IndexOf(const CKeyboardFocusItem* item) const;
    void Focus(CKeyboardFocusItem* item);
    void Blur();

    CKeyboardFocusItem* m_current = nullptr;
    std::vector<CKeyboardFocusItem*> m_saved;
    std::vector<std::unique_ptr<CKeyboardFocusItem>> m_chain;
    bool m_screensRegistered = false;
};

extern CKeyboardFocusManager* gKeyboardFocusManager;

// Characters typed within the time-out of each other; the text goes stale after the time-out.
class CTypeAheadBuffer {
public:
    CTypeAheadBuffer(uint32_t timeoutMs, int capacity);
    // Character 0 empties the buffer; a character after a pause starts a new text; one that does not
    // fit (capacity - 1 characters at most) is dropped.
    void AddChar(char16_t character);
    // Returns: the text while it is fresh and not empty, else null. Valid until the next AddChar.
    const char16_t* GetString() const;

private:
    uint32_t m_timeout;
    int m_capacity;
    std::u16string m_text;
    uint32_t m_last;
};
