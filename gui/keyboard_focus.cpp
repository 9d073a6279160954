/*
 * Keeps an ordered chain of widgets with one current entry, and separately collects typed
 * characters that expire after a pause. m_chain owns the entries, while m_current and m_saved only
 * point into it, so code that erases entries must clear those pointers first. A focus move runs
 * Blur, which unmarks the old widget, and then Focus, which records and marks the new one. Screen
 * messages reach Receive, which restores the entry that SaveFocus stored for that screen's slot.
 */
#include "gui/keyboard_focus.h"

#include "bus/app_message_ids.h"
#include "foundation/clock.h"
#include "gui/gui_element.h"
#include "gui/gui_layout_container.h"

#include <algorithm>

CKeyboardFocusManager* gKeyboardFocusManager = nullptr;

// The clamp comes before the cast, since a negative count would turn into a huge unsigned size.
CKeyboardFocusManager::CKeyboardFocusManager(int slots) : m_saved(static_cast<size_t>(std::max(slots, 0)), nullptr) {}

CKeyboardFocusManager::~CKeyboardFocusManager()
{
    if (m_screensRegistered && gMessageDispatcher)
        for (int id = kMainScreen; id <= kBetaWarningScreen; ++id)
            UnregisterFromAppMessage(id, this);
    // Another manager may have been installed globally, so the pointer is cleared only if it is
    // this one.
    if (gKeyboardFocusManager == this)
        gKeyboardFocusManager = nullptr;
}

void CKeyboardFocusManager::RegisterForScreens()
{
    if (m_screensRegistered)
        return;
    m_screensRegistered = true;
    for (int id = kMainScreen; id <= kBetaWarningScreen; ++id)
        RegisterForAppMessage(id, this);
}

bool CKeyboardFocusManager::Qualifies(const CKeyboardFocusItem* item) const
{
    return item && item->enabled && item->element && item->element->IsVisible() && item->element->IsAttached();
}

// Compares addresses without reading through the argument, so a pointer whose entry has left the
// chain simply gives -1, as does null.
int CKeyboardFocusManager::IndexOf(const CKeyboardFocusItem* item) const
{
    for (size_t i = 0; i < m_chain.size(); ++i)
        if (m_chain[i].get() == item)
            return static_cast<int>(i);
    return -1;
}

// Does not unmark the previous widget; callers run Blur before this.
void CKeyboardFocusManager::Focus(CKeyboardFocusItem* item)
{
    m_current = item;
    if (item && item->element)
        item->element->SetFocus(true);
}

// Leaves m_current in place, because FocusNext still needs it as the starting point of its step.
void CKeyboardFocusManager::Blur()
{
    if (m_current && m_current->element)
        m_current->element->SetFocus(false);
}

void CKeyboardFocusManager::ClearFocusMark()
{
    Blur();
    m_current = nullptr;
}

void CKeyboardFocusManager::AddItem(CGUIElement* element, bool enabled)
{
    if (!element)
        return;
    element->SetFocus(false);
    // The entry copies the focus id at this moment, and lookups by id use the copy. Adding a
    // widget twice makes two entries.
    m_chain.push_back(std::make_unique<CKeyboardFocusItem>(element->GetFocusId(), enabled, element));
}

void CKeyboardFocusManager::AddItemFirst(CGUIElement* element, bool enabled)
{
    if (!element)
        return;
    element->SetFocus(false);
    m_chain.insert(m_chain.begin(), std::make_unique<CKeyboardFocusItem>(element->GetFocusId(), enabled, element));
}

void CKeyboardFocusManager::InsertItemAfter(CGUIElement* element, CGUIElement* after, bool enabled)
{
    if (!after) {
        AddItemFirst(element, enabled);
        return;
    }
    if (!element)
        return;
    for (size_t i = 0; i < m_chain.size(); ++i)
        if (m_chain[i]->element == after) {
            element->SetFocus(false);
            m_chain.insert(m_chain.begin() + static_cast<long>(i) + 1,
                           std::make_unique<CKeyboardFocusItem>(element->GetFocusId(), enabled, element));
            return;
        }
}

void CKeyboardFocusManager::RemoveItem(CGUIElement* element)
{
    if (!element)
        return;
    // The step happens while the entry is still in the chain, so the focus moves on from the
    // widget's own position and not from the start.
    if (m_current && m_current->element == element)
        FocusNext(true);
    for (CKeyboardFocusItem*& saved : m_saved)
        if (saved && saved->element == element)
            saved = nullptr;
    // The widget can still be current here, either because no other entry qualified or because the
    // step landed on a second entry of the same widget. With entries A, A, B and the first A
    // focused, the step reaches the second A; after both are erased, the walk below finds B.
    const bool currentGoes = m_current && m_current->element == element;
    if (currentGoes)
        m_current = nullptr;
    std::erase_if(m_chain,
                  [element](const std::unique_ptr<CKeyboardFocusItem>& item) { return item->element == element; });
    if (currentGoes)
        FocusNext(true);
}

void CKeyboardFocusManager::ForgetItem(CGUIElement* element)
{
    if (!element)
        return;
    if (m_current && m_current->element == element)
        m_current = nullptr;
    for (CKeyboardFocusItem*& saved : m_saved)
        if (saved && saved->element == element)
            saved = nullptr;
    std::erase_if(m_chain,
                  [element](const std::unique_ptr<CKeyboardFocusItem>& item) { return item->element == element; });
}

void CKeyboardFocusManager::SetItemEnabled(CGUIElement* element, bool enabled)
{
    // Disabling the focused entry does not move the focus, and ValidateFocus does not test the
    // flag either; the entry is just passed over in later tab steps.
    for (auto& item : m_chain)
        if (item->element == element)
            item->enabled = enabled;
}

void CKeyboardFocusManager::SetEnabledById(int32_t focusId, bool enabled)
{
    // Id 0 counts as no id, so entries that carry it are never matched.
    if (focusId == 0)
        return;
    for (auto& item : m_chain)
        if (item->focusId == focusId)
            item->enabled = enabled;
}

CGUIElement* CKeyboardFocusManager::FindElementById(int32_t focusId)
{
    if (focusId == 0)
        return nullptr;
    for (auto& item : m_chain)
        if (item->focusId == focusId)
            return item->element;
    return nullptr;
}

void CKeyboardFocusManager::SetElementForId(int32_t focusId, CGUIElement* element)
{
    // The widget receives the id even when it is 0 or no entry has it.
    if (element)
        element->SetFocusId(focusId);
    if (focusId == 0)
        return;
    for (auto& item : m_chain) {
        if (item->focusId != focusId)
            continue;
        if (item->element != element) {
            // The old widget's mark is copied before it is cleared below; in the other order it
            // would be lost.
            if (element && item->element)
                element->SetFocus(item->element->HasFocus());
            if (item->element)
                item->element->SetFocus(false);
        }
        if (item.get() == m_current && element && !element->HasFocus())
            element->SetFocus(true);
        // The entry itself is kept, so m_current and the saved slots stay valid. A null element
        // leaves an entry that tab steps skip until a widget is set again.
        item->element = element;
    }
}

void CKeyboardFocusManager::SetFocus(CGUIElement* element)
{
    if (!element || (m_current && m_current->element == element))
        return;
    for (auto& item : m_chain) {
        if (item->element != element)
            continue;
        // A click focuses a disabled entry too, but never a hidden or detached widget.
        if (!element->IsAttached() || !element->IsVisible())
            return;
        Blur();
        Focus(item.get());
        return;
    }
}

void CKeyboardFocusManager::SetFocusAt(CGUILayoutContainer* container, const GUIPoint* point)
{
    if (container && point)
        SetFocus(container->ElementAt(point));
}

void CKeyboardFocusManager::FocusNext(bool forward)
{
    Blur();
    // Sent on every step, even when the focus ends up where it was.
    SendAppMessage(kMidi_Library_Scroll_Stop, 0, this);
    const int count = static_cast<int>(m_chain.size());
    const int from = IndexOf(m_current);
    if (from < 0) {
        // Nothing focused (or the focused entry left the chain): one walk over the whole chain, from
        // the first entry forward or from the last backward.
        m_current = nullptr;
        for (int n = 0; n < count; ++n) {
            CKeyboardFocusItem* item = m_chain[static_cast<size_t>(forward ? n : count - 1 - n)].get();
            if (Qualifies(item)) {
                Focus(item);
                return;
            }
        }
        return;
    }
    // Starting at 1 and stopping before count tries every other entry once and leaves the current
    // one to the fallback below.
    for (int n = 1; n < count; ++n) {
        // The remainder of a negative number is negative in C++, hence the added count. Stepping
        // back from 0 in a chain of 4 gives -1, then 3, the last entry.
        const int index = ((forward ? from + n : from - n) % count + count) % count;
        CKeyboardFocusItem* item = m_chain[static_cast<size_t>(index)].get();
        if (Qualifies(item)) {
            Focus(item);
            return;
        }
    }
    // No other entry may take it: the focused one keeps it while it is still on screen. A widget of a
    // screen or panel that went away (detached with it) lets the focus go, or it would go on taking the
    // keys of the screen shown now.
    if (m_current->enabled && m_current->element && m_current->element->IsVisible() && m_current->element->IsAttached())
        Focus(m_current);
    else
        m_current = nullptr;
}

void CKeyboardFocusManager::FocusFirstVisible()
{
    Blur();
    m_current = nullptr;
    // Attachment is no test here: at start the shown screen is still waiting for its first layout pass.
    // A widget of a screen or page that is not shown keeps its own visible flag, though; it is no first
    // visible entry, or the focus would start where nobody sees it.
    for (auto& item : m_chain)
        if (item->element && item->element->IsVisible() && item->element->IsInShownGroup()) {
            Focus(item.get());
            return;
        }
}

void CKeyboardFocusManager::ValidateFocus()
{
    // A current entry with no widget is left alone; only a hidden or detached widget, or no
    // current entry, causes a step.
    if (m_current && (!m_current->element || (m_current->element->IsVisible() && m_current->element->IsAttached())))
        return;
    FocusNext(true);
}

void CKeyboardFocusManager::SaveFocus(int slot)
{
    // Slots count from 1, so slot 3 is stored at index 2, and numbers out of range are ignored.
    // With nothing focused, null is stored and the slot is emptied.
    if (slot >= 1 && slot <= static_cast<int>(m_saved.size()))
        m_saved[static_cast<size_t>(slot - 1)] = m_current;
}

void CKeyboardFocusManager::RestoreFocus(int slot)
{
    CKeyboardFocusItem* saved =
        slot >= 1 && slot <= static_cast<int>(m_saved.size()) ? m_saved[static_cast<size_t>(slot - 1)] : nullptr;
    if (saved) {
        Blur();
        // The chain is checked before the entry is read. Being enabled or attached is not required
        // here, unlike in a tab step.
        if (IndexOf(saved) >= 0 && saved->element && saved->element->IsVisible()) {
            Focus(saved);
            return;
        }
    }
    // Without a usable saved entry, the focus steps on from the entry that is current now.
    FocusNext(true);
}

bool CKeyboardFocusManager::Receive(int message, intptr_t, void*)
{
    if (message < kMainScreen || message > kBetaWarningScreen)
        return false;
    RestoreFocus(message - kAllScreens);
    return true;
}

// ---- CTypeAheadBuffer ----

CTypeAheadBuffer::CTypeAheadBuffer(uint32_t timeoutMs, int capacity)
    : m_timeout(timeoutMs), m_capacity(std::max(capacity, 1)), m_last(GetMilliseconds())
{
}

void CTypeAheadBuffer::AddChar(char16_t character)
{
    const uint32_t now = GetMilliseconds();
    if (character == 0) {
        m_text.clear();
    } else if (MillisecondsBetween(m_last, now) > m_timeout) {
        // After a pause the old text is replaced, not extended, so a new search starts with this
        // character.
        m_text.assign(1, character);
    } else if (static_cast<int>(m_text.size()) + 1 < m_capacity) {
        // With capacity 4, a third character passes (2 + 1 < 4) and a fourth does not (3 + 1 = 4).
        m_text.push_back(character);
    }
    // Renewed even for a dropped character, so the time-out runs from the latest key and not from
    // the first.
    m_last = now;
}

const char16_t* CTypeAheadBuffer::GetString() const
{
    // Stale text is only hidden here; it stays stored until AddChar replaces or clears it.
    if (m_text.empty() || MillisecondsBetween(m_last, GetMilliseconds()) > m_timeout)
        return nullptr;
    return m_text.c_str();
}
