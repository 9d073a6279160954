/*
 * Keeps a tree of labelled items and shows it as a button with cascading lists, from which mouse,
 * keys or MIDI choose. Callers build the tree relative to a cursor; sorting and numbering wait
 * until the periodic pass or the next use needs them. While open, a chain of nodes from the root
 * inwards names the open lists and one hovered node carries the highlight. The input paths end in
 * a common choosing step, which moves the tick and sends the message. Raw pointers into the tree
 * must be dropped before its nodes are deleted.
 */
#include "gui/gui_advanced_popup_menu.h"
#include "bus/message_object.h"

#include "audio/fx_output_controller.h"
#include "bus/app_message_ids.h"
#include "bus/message_names.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "bus/userio_relative_delta.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/wstr.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_popups.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr uint32_t kHoverOpenMs = 500;
constexpr uint32_t kDelayedChoiceMs = 500;
constexpr uint32_t kMIDIBrowseChoiceMs = 3000;
// HoverPass divides by this, while lists are laid out and drawn with the style's rowHeight; the
// pointer meets the row it is over as long as the two are equal.
constexpr int kHitRowHeight = 16;
constexpr uint32_t kSecondaryClick = 0x80;
constexpr uint16_t kKeyReturn = 36, kKeyEscape = 53, kKeyLeft = 123, kKeyRight = 124, kKeyDown = 125, kKeyUp = 126;

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

std::unique_ptr<COffscreenBitmap> MakeImage(const SkinImageData* image, uint32_t background)
{
    if (!image)
        return nullptr;
    return std::make_unique<COffscreenBitmap>(image, 1, background, true, 1.0f);
}

}  // namespace

// ---- Style

CGUIAdvancedPopupMenuStyle::CGUIAdvancedPopupMenuStyle()
{
    const uint32_t background = CColorManager::GetColor(subMenuBackground) & 0xFFFFFF;
    tick = MakeImage(FindSkinImage(u"iTick.png"), background);
    arrow = MakeImage(FindSkinImage(u"iMenuArrow.png"), background);
}

CGUIAdvancedPopupMenuStyle::~CGUIAdvancedPopupMenuStyle() = default;

// ---- Nodes

CGUIMenuElement::CGUIMenuElement(const char16_t* text, CGUIMenuElement* parentNode, intptr_t value,
                                 CGUIAdvancedPopupMenuStyle* menuStyle)
    : label(text ? text : u""), parent(parentNode), data(value), rect(0, 0, 0, 0), style(menuStyle)
{
}

// A node owns its children and deletes the whole subtree; parent is a plain back pointer. Whoever
// deletes a single node has to take it out of its parent's list first, as RemoveItem does.
CGUIMenuElement::~CGUIMenuElement()
{
    for (CGUIMenuElement* child : children)
        delete child;
}

// The style is set first because the text is measured with it. Two paddings and the tick column
// lie left of the text, where DrawSubMenu places it, and the third padding is the room after it.
int CGUIMenuElement::NeedWidth(const std::u16string& text) const
{
    SetTextStyle(style->textStyle);
    return GetTextWidth(text.c_str()) + 3 * style->padding + style->tickColumn +
           (style->arrow ? style->arrow->GetWidth() + 1 : 0);
}

// Grows the list's size row by row instead of measuring it again. A new node's rect is 0, 0, 0, 0,
// so a first row that needs 80 pixels at a row height of 16 gives left -80 and bottom 16; the
// position means nothing until PlaceRoot or PlaceSubMenu sets it.
CGUIMenuElement* CGUIMenuElement::AddChild(intptr_t value, const char16_t* text)
{
    auto* child = new CGUIMenuElement(text, this, value, style);
    child->index = static_cast<int16_t>(children.size());
    children.push_back(child);
    if (!popup)
        popup = std::make_unique<CGUIPopupWindow>();
    if (rect.right == -1) {
        ComputeSize();
    } else {
        rect.bottom += style->rowHeight;
        const int need = NeedWidth(child->label);
        if (need > rect.Width())
            rect.left = rect.right - need;
    }
    return child;
}

CGUIMenuElement* CGUIMenuElement::FindChild(const std::u16string& text) const
{
    for (CGUIMenuElement* child : children)
        if (child->label == text)
            return child;
    return nullptr;
}

// Widens but does not narrow: a list keeps its width when its longest label goes. Setting
// rect.right to -1 beforehand, as RemoveItem does, makes it start from width 0 and so lets it
// shrink.
void CGUIMenuElement::ComputeSize()
{
    if (rect.right == -1)
        rect.right = rect.left;
    rect.bottom = rect.top + style->rowHeight * static_cast<int>(children.size());
    int need = 0;
    for (CGUIMenuElement* child : children)
        need = std::max(need, NeedWidth(child->label));
    if (need > rect.Width())
        rect.right = rect.left + need;
}

// Stable, so labels that compare equal keep the order they had. The index is rewritten afterwards
// because row positions and key navigation are worked out from it.
void CGUIMenuElement::SortChildren()
{
    std::stable_sort(children.begin(), children.end(), [](const CGUIMenuElement* a, const CGUIMenuElement* b) {
        return WStrICmp(a->label.c_str(), b->label.c_str()) < 0;
    });
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->index = static_cast<int16_t>(i);
        if (children[i]->HasChildren())
            children[i]->SortChildren();
    }
}

bool CGUIMenuElement::IsOpen() const { return popup && popup->IsOpen(); }

// ---- Construction

CGUIAdvancedPopupMenu::CGUIAdvancedPopupMenu() : CUserIOMessageReceiver(0, nullptr) { InitDefaults(); }

CGUIAdvancedPopupMenu::CGUIAdvancedPopupMenu(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIAdvancedPopupMenu()
{
    CGUIAdvancedPopupMenu::SetAttributes(count, names, values);
}

// The root stands for the first list itself: it has no row of its own, and a null parent marks it.
// The cursor is the node that AddItem adds to.
void CGUIAdvancedPopupMenu::InitDefaults()
{
    m_root = std::make_unique<CGUIMenuElement>(u"", nullptr, 0, &m_style);
    m_cursor = m_root.get();
}

// Closing first gives the modal element back while the nodes still exist; the two bus
// registrations must go as well, since they hold a pointer to this object.
CGUIAdvancedPopupMenu::~CGUIAdvancedPopupMenu()
{
    if (m_open)
        CloseAll();
    if (m_populateMessage != kUnknown)
        UnregisterFromAppMessage(m_populateMessage, this);
    if (m_relativeSelectEvent != -1)
        UnregisterUserIOReceiver(m_relativeSelectEvent, this, m_relativeDeck, m_relativeDeckSet);
}

// SetOutputAttributes calls back into this virtual method, and the flag turns that inner call over
// to CDeckComponent; without it the two would call each other without end.
void CGUIAdvancedPopupMenu::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // The output base reads the deck-component attributes through the same virtual name.
    if (m_readingOutputs) {
        CDeckComponent::SetAttributes(count, names, values);
        return;
    }
    m_readingOutputs = true;
    SetOutputAttributes(count, names, values);
    m_readingOutputs = false;
    CGUIElement::SetAttributes(count, names, values);
    ParseAttributes(count, names, values);
    if (UserIO_MessageData* record = ParseUserIOAttributes(count, names, values))
        m_template.reset(record);
    // Images are gathered here and applied after the loop, because the closed picture needs both
    // of its images and SetBitmaps takes the control's size from the on image. That size therefore
    // wins over width and height attributes wherever they stand in the tag.
    const SkinImageData* on = nullptr;
    const SkinImageData* off = nullptr;
    const SkinImageData* dropdown = nullptr;
    bool haveOn = false, haveOff = false, haveDropdown = false;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* v = values[i] ? values[i] : u"";
        if (!name)
            continue;
        if (Is(name, u"text_color")) {
            m_style.selectionText = CColorManager::FindColor(v);
        } else if (Is(name, u"menu_text_color")) {
            m_style.itemText = CColorManager::FindColor(v);
        } else if (Is(name, u"highlighted_text_color")) {
            m_style.highlightedText = CColorManager::FindColor(v);
        } else if (Is(name, u"disabled_text_color")) {
            m_style.disabledText = CColorManager::FindColor(v);
        } else if (Is(name, u"border_color")) {
            m_style.border = CColorManager::FindColor(v);
        } else if (Is(name, u"width")) {
            SetSize(WStrToInt(v), m_bounds.Height());
        } else if (Is(name, u"height")) {
            SetSize(m_bounds.Width(), WStrToInt(v));
        } else if (Is(name, u"bitmap_off")) {
            off = FindSkinImage(v);
            haveOff = true;
        } else if (Is(name, u"bitmap_on")) {
            on = FindSkinImage(v);
            haveOn = true;
        } else if (Is(name, u"dropdown_bitmap")) {
            dropdown = FindSkinImage(v);
            haveDropdown = true;
        } else if (Is(name, u"selected_padding")) {
            m_selectedPadding = WStrToInt(v);
        } else if (Is(name, u"alphabetized")) {
            SetAlphabetized(AttributeIsTrue(v));
        } else if (Is(name, u"populate_data_event")) {
            if (m_populateMessage != kUnknown)
                UnregisterFromAppMessage(m_populateMessage, this);
            m_populateMessage = MessageIdFromName(v);
            RegisterForAppMessage(m_populateMessage, this);
        } else if (Is(name, u"populate_data_userio_output")) {
            m_populateOutput = AddOutputAttribute(u"populate_data_userio_output", count, names, values);
        } else if (Is(name, u"userio_event_select_relative_data")) {
            // A later tag of the same id lets go of the event (and deck) bound before.
            if (m_relativeSelectEvent != -1)
                UnregisterUserIOReceiver(m_relativeSelectEvent, this, m_relativeDeck, m_relativeDeckSet);
            m_relativeSelectEvent = MessageIdFromName(v);
            // This field uses -1 for no event, so kUnknown is translated to keep the checks on -1
            // valid.
            if (m_relativeSelectEvent == kUnknown)
                m_relativeSelectEvent = -1;
            // Remembered so that a later unregister names the deck used here, even if m_deckIndex
            // has changed by then.
            m_relativeDeck = m_deckIndex;
            m_relativeDeckSet = m_deckSet;
            if (m_relativeSelectEvent != -1)
                RegisterUserIOReceiver(m_relativeSelectEvent, this, m_relativeDeck, m_relativeDeckSet);
        }
    }
    if (haveOn && haveOff)
        SetBitmaps(on, off);
    if (haveDropdown)
        SetDropdownBitmap(dropdown);
}

void CGUIAdvancedPopupMenu::SetBitmaps(const SkinImageData* on, const SkinImageData* off)
{
    const uint32_t background = CColorManager::GetColor(m_style.closedBackground) & 0xFFFFFF;
    m_style.on = MakeImage(on, background);
    m_style.off = MakeImage(off, background);
    if (m_style.on)
        SetBounds(0, 0, m_style.on->GetWidth(), m_style.on->GetHeight());
}

void CGUIAdvancedPopupMenu::SetDropdownBitmap(const SkinImageData* image)
{
    m_style.dropdown = MakeImage(image, CColorManager::GetColor(m_style.closedBackground) & 0xFFFFFF);
}

// ---- Buses

bool CGUIAdvancedPopupMenu::Receive(int message, intptr_t value, void*)
{
    if (message == m_populateMessage && m_populateMessage != kUnknown)
        Populate(MessageObject<const CGUIAdvancedPopupMenuTreeAtom>(value));
    return false;
}

void CGUIAdvancedPopupMenu::OnOutput(UserIO_MessageData* record)
{
    if (!record)
        return;
    if (record->event == GetOutputId())
        SelectByData(reinterpret_cast<intptr_t>(record->GetPointer()));
    else if (record->event == m_populateOutput)
        Populate(static_cast<const CGUIAdvancedPopupMenuTreeAtom*>(record->GetPointer()));
}

bool CGUIAdvancedPopupMenu::HandleUserIO(int event, UserIO_MessageData* record)
{
    if (event != m_relativeSelectEvent || !record || record->property != m_property)
        return false;
    // MIDIStep takes a direction and a count: a delta of -3 becomes direction 1 with 3 steps, and
    // +2 becomes direction 0 with 2.
    const int step = GetUserIORelativeDelta(record);
    MIDIStep(step <= 0 ? 1 : 0, static_cast<uint32_t>(step < 0 ? -step : step));
    return true;
}

// ---- Population

void CGUIAdvancedPopupMenu::Populate(const CGUIAdvancedPopupMenuTreeAtom* atom)
{
    // Rebuilds the menu from the atom's direct children; deeper levels are not read. Clear puts
    // the cursor back at the root, so the items land in the first list. A null atom keeps the
    // present items.
    if (!atom)
        return;
    {
        // The open lists and the hover name nodes that are about to be deleted: close first.
        std::lock_guard<std::recursive_mutex> lock(m_menuLock);
        if (m_open)
            CloseAll();
    }
    Clear();
    auto* source = const_cast<CGUIAdvancedPopupMenuTreeAtom*>(atom);
    source->lock.Lock();
    for (const CGUIAdvancedPopupMenuTreeAtom* child : source->children)
        AddItem(child->text, false, true, child->value);
    source->lock.Unlock();
    // Restores the data last asked for through SelectByData, which also covers a request that came
    // before its item existed. Choose sends the choice again, since Clear has forgotten the
    // selection.
    if (m_rememberedData != 0)
        SelectByData(m_rememberedData);
    SetDirty(true);
}

// Adds under the cursor. A checked item takes over the tick without sending a choice, and checked
// has no effect unless the item is choosable. Sorting and numbering are merely marked as due, so
// filling a long menu does not repeat them per item.
CGUIMenuElement* CGUIAdvancedPopupMenu::AddItem(const char16_t* label, bool checked, bool choosable, intptr_t data)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    CGUIMenuElement* node = m_cursor->AddChild(data, label);
    if (choosable) {
        node->choosable = true;
        ++m_choosableCount;
        if (checked) {
            if (m_selection)
                m_selection->checked = false;
            m_selection = node;
            node->checked = true;
            SetDirty(true);
        }
    }
    m_needsSort = m_alphabetized;
    m_indexDirty = true;
    return node;
}

// Walks from the root, not the cursor, reusing a level whose label exists and creating the rest:
// adding the path "A", "B" twice gives one A holding one B. Testing node->choosable keeps a
// repeated path from being counted twice. An empty path returns null.
CGUIMenuElement* CGUIAdvancedPopupMenu::AddItemPath(bool checked, bool choosable, intptr_t data,
                                                    const std::vector<std::u16string>& labels)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    if (labels.empty())
        return nullptr;
    CGUIMenuElement* node = m_root.get();
    for (const std::u16string& label : labels) {
        CGUIMenuElement* next = node->FindChild(label);
        if (!next)
            next = node->AddChild(data, label.c_str());
        node = next;
    }
    if (choosable && !node->choosable) {
        node->choosable = true;
        ++m_choosableCount;
        m_flat.push_back(node);
    }
    if (choosable && checked) {
        if (m_selection)
            m_selection->checked = false;
        m_selection = node;
        node->checked = true;
        SetDirty(true);
    }
    m_needsSort = m_alphabetized;
    m_indexDirty = true;
    return node;
}

void CGUIAdvancedPopupMenu::SelectPath(const std::vector<std::u16string>& labels)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    CGUIMenuElement* node = m_root.get();
    for (const std::u16string& label : labels) {
        node = node->FindChild(label);
        if (!node)
            return;
    }
    Choose(node, false, true);
    m_indexDirty = true;
}

void CGUIAdvancedPopupMenu::ResetCursor()
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    m_cursor = m_root.get();
}

// Moves the cursor down, creating the level with data 0 if it is missing. Later AddItem, FindItem,
// SetItemDisabled and RemoveItem calls work in that list until the cursor moves again;
// LeaveSubMenu goes up one level and stops at the root.
void CGUIAdvancedPopupMenu::EnterSubMenu(const char16_t* label)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    const std::u16string text = label ? label : u"";
    CGUIMenuElement* child = m_cursor->FindChild(text);
    if (!child)
        child = m_cursor->AddChild(0, text.c_str());
    m_cursor = child;
}

void CGUIAdvancedPopupMenu::LeaveSubMenu()
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    m_cursor = m_cursor->parent ? m_cursor->parent : m_root.get();
}

CGUIMenuElement* CGUIAdvancedPopupMenu::FindItem(const char16_t* label)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    return label ? m_cursor->FindChild(label) : nullptr;
}

void CGUIAdvancedPopupMenu::SetItemDisabled(bool disabled, const char16_t* label)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    if (CGUIMenuElement* item = FindItem(label)) {
        item->disabled = disabled;
        m_indexDirty = true;
    }
}

// Clears the members that point into a subtree about to be deleted and takes its items off the
// choosable count. m_openChain and m_flat are not touched: RemoveItem empties the one through
// CloseAll and rebuilds the other with NumberItems.
void CGUIAdvancedPopupMenu::DropReferencesUnder(CGUIMenuElement* node)
{
    if (node == m_pendingItem) {
        m_pendingItem = nullptr;
        m_choicePending = false;
    }
    if (node == m_selection)
        m_selection = nullptr;
    if (node == m_hovered)
        m_hovered = nullptr;
    if (node == m_cursor)
        m_cursor = m_root.get();
    if (node->choosable)
        --m_choosableCount;
    for (CGUIMenuElement* child : node->children)
        DropReferencesUnder(child);
}

// Looks in the cursor's list. If the selection lies in the removed subtree, the tick moves to the
// nearest earlier item outside it, or else to the first one left: with A, B, C, removing a
// selected C chooses B, and removing a selected A also chooses B. That new choice is sent.
void CGUIAdvancedPopupMenu::RemoveItem(const char16_t* label)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    // The search for a neighbour below runs over m_flat, so it has to match the tree.
    if (m_indexDirty)
        NumberItems();
    CGUIMenuElement* node = label ? m_cursor->FindChild(label) : nullptr;
    if (!node)
        return;
    if (m_open)
        CloseAll();
    CGUIMenuElement* selection = m_selection;
    bool selectionInside = false;
    for (CGUIMenuElement* n = selection; n; n = n->parent)
        selectionInside = selectionInside || n == node;
    CGUIMenuElement* before = nullptr;
    if (selectionInside) {
        auto at = std::find(m_flat.begin(), m_flat.end(), selection);
        // The nearest earlier item that is not being removed.
        while (at != m_flat.begin()) {
            --at;
            bool inside = false;
            for (CGUIMenuElement* n = *at; n; n = n->parent)
                inside = inside || n == node;
            if (!inside) {
                before = *at;
                break;
            }
        }
    }
    // Has to come before the delete and before Choose, which would otherwise untick the old
    // selection through a dangling pointer.
    DropReferencesUnder(node);
    CGUIMenuElement* parent = node->parent;
    parent->children.erase(std::find(parent->children.begin(), parent->children.end(), node));
    for (size_t i = 0; i < parent->children.size(); ++i)
        parent->children[i]->index = static_cast<int16_t>(i);
    parent->rect.right = -1;
    parent->ComputeSize();
    delete node;
    // m_flat still holds the deleted nodes until this runs, and the fallback below takes its
    // front.
    NumberItems();
    if (selectionInside) {
        CGUIMenuElement* next = before ? before : (m_flat.empty() ? nullptr : m_flat.front());
        Choose(next, false, true);
    }
    m_indexDirty = true;
}

// Replacing the root deletes the whole tree, so the members that point into it are reset together.
// Open lists must be closed beforehand, as CloseAll still walks their nodes. m_rememberedData
// survives, which lets Populate select the same data again.
void CGUIAdvancedPopupMenu::DoClear()
{
    m_root = std::make_unique<CGUIMenuElement>(u"", nullptr, 0, &m_style);
    m_cursor = m_root.get();
    m_flat.clear();
    m_openChain.clear();
    m_pendingItem = nullptr;
    m_choicePending = false;
    m_selection = nullptr;
    m_hovered = nullptr;
    m_choosableCount = 0;
}

void CGUIAdvancedPopupMenu::Clear()
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    if (m_open)
        CloseAll();
    DoClear();
}

void CGUIAdvancedPopupMenu::SetAlphabetized(bool on)
{
    m_alphabetized = on;
    if (on)
        m_needsSort = true;
}

intptr_t CGUIAdvancedPopupMenu::GetSelectedData()
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    return m_selection ? m_selection->data : 0;
}

// Searches depth first in display order, parents before children; pushing the children in reverse
// makes the first of them come off the stack next. The search ends at the first match, even if
// Choose turns it down. The data is remembered whether found or not, for the next Populate.
void CGUIAdvancedPopupMenu::SelectByData(intptr_t data)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    std::vector<CGUIMenuElement*> stack(m_root->children.rbegin(), m_root->children.rend());
    while (!stack.empty()) {
        CGUIMenuElement* node = stack.back();
        stack.pop_back();
        if (node->data == data) {
            Choose(node, false, true);
            break;
        }
        stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
    }
    m_rememberedData = data;
    m_indexDirty = true;
}

// Numbers the items on demand, so the MIDI paths, which index m_flat right after this, do not
// depend on Run having been there first.
int CGUIAdvancedPopupMenu::GetFlatCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    if (m_indexDirty) {
        NumberItems();
        m_indexDirty = false;
    }
    return static_cast<int>(m_flat.size());
}

// Numbers choosable items in display order through the submenus: A, then a plain heading S with S1
// and S2, then B gives A 0, S1 1, S2 2, B 3. A disabled item is skipped together with its submenu
// and keeps its old flatIndex.
void CGUIAdvancedPopupMenu::NumberFrom(CGUIMenuElement* node)
{
    for (CGUIMenuElement* child : node->children) {
        if (child->disabled)
            continue;
        if (child->choosable) {
            child->flatIndex = static_cast<int16_t>(m_flat.size());
            m_flat.push_back(child);
        }
        if (child->HasChildren())
            NumberFrom(child);
    }
}

void CGUIAdvancedPopupMenu::NumberItems()
{
    m_flat.clear();
    NumberFrom(m_root.get());
}

void CGUIAdvancedPopupMenu::SortAll()
{
    m_root->SortChildren();
    m_needsSort = false;
    m_indexDirty = true;
}

// ---- Choosing

void CGUIAdvancedPopupMenu::SendChoice(CGUIMenuElement* item, bool send)
{
    // An event of 0 silences the menu entirely, user-input record included.
    if (m_event == 0)
        return;
    if (send)
        SendAppMessage(m_event, item->data, this);
    else
        PostAppMessage(m_event, item->data, this);
    if (m_template) {
        UserIO_VoidPtrMessageData* record =
            NewUserIOVoidPtrMessage(m_template->event, m_template->deckSet, m_template->deck,
                                    reinterpret_cast<void*>(item->data), m_template->property);
        SendUserIOMessage(m_template->event, record);
    }
}

void CGUIAdvancedPopupMenu::SendPendingChoice()
{
    // The pending state is cleared before anything is sent, so that a receiver calling back into
    // the menu does not find the same choice still waiting.
    CGUIMenuElement* item = m_pendingItem;
    m_choicePending = false;
    m_pendingItem = nullptr;
    // The effect units act on the user-input choice, not on the application message: a late choice
    // without it would tick an effect that no unit selects.
    if (item)
        SendChoice(item, true);
    else if (m_event != 0)
        SendAppMessage(m_event, 0, this);
}

// Refuses null, non-choosable and disabled items and the present selection, so picking the ticked
// item again sends nothing. The tick moves at once even when delayed; the message then waits for
// Run. Another delayed choice replaces it and restarts the 500 ms, so a quick run through items
// sends the last one.
bool CGUIAdvancedPopupMenu::Choose(CGUIMenuElement* item, bool delayed, bool send)
{
    if (!item || !item->choosable || item->disabled || item == m_selection)
        return false;
    if (m_selection)
        m_selection->checked = false;
    m_selection = item;
    item->checked = true;
    SetDirty(true);
    if (delayed) {
        m_choicePending = true;
        m_pendingTime = GetMilliseconds();
        m_pendingItem = item;
        return true;
    }
    SendChoice(item, send);
    return true;
}

// ---- Geometry and drawing of the lists

CBigRect CGUIAdvancedPopupMenu::Clamped(CGUIMenuElement* node) const
{
    // A list too low moves up to the window's bottom. A submenu too far right flips to the left of
    // its parent: in a window 800 wide, a parent at 600 to 700 and a list at 700 to 850 give an
    // offset of 600 - 850, thus 450 to 600. The first list has no parent and slides left instead.
    CBigRect r = node->rect;
    const int contentWidth = GetWindowContentWidth();
    const int contentHeight = GetWindowContentHeight();
    if (r.bottom > contentHeight)
        r.Offset(0, contentHeight - r.bottom);
    if (r.right > contentWidth) {
        if (node->parent && node->parent->popup)
            r.Offset(node->parent->rect.left - r.right, 0);
        else
            r.Offset(contentWidth - r.right, 0);
    } else if (r.left < 0) {
        r.Offset(-r.left, 0);
    }
    return r;
}

void CGUIAdvancedPopupMenu::PlaceRoot()
{
    CGUIMenuElement* root = m_root.get();
    if (root->rect.right == -1)
        root->ComputeSize();
    const int w = root->rect.Width(), h = root->rect.Height();
    root->rect = CBigRect(m_bounds.right - w, m_bounds.bottom, m_bounds.right, m_bounds.bottom + h);
}

// The parent's rect must be final already: the list starts at its right edge, level with the
// item's own row. With the parent's top at 100, index 2 and rows of 16, the top is 132.
void CGUIAdvancedPopupMenu::PlaceSubMenu(CGUIMenuElement* node)
{
    if (!node->parent) {
        PlaceRoot();
        return;
    }
    if (node->rect.right == -1)
        node->ComputeSize();
    const int w = node->rect.Width(), h = node->rect.Height();
    const CBigRect& p = node->parent->rect;
    const int top = p.top + node->index * m_style.rowHeight;
    node->rect = CBigRect(p.right, top, p.right + w, top + h);
}

// Toggles one row in place of redrawing the list, so a second call undoes the first. The rectangle
// is inset by 1 to spare the border and must equal the one DrawSubMenu inverts, or traces would
// stay behind.
void CGUIAdvancedPopupMenu::InvertRow(CGUIMenuElement* item)
{
    CGUIMenuElement* parent = item->parent;
    if (!parent || !parent->IsOpen())
        return;
    const int top = parent->rect.top + item->index * m_style.rowHeight;
    const CBigRect row(parent->rect.left + 1, top + 1, parent->rect.right - 1, top + m_style.rowHeight - 1);
    BeginWindowDrawing();
    CGUIPopupWindow::PushClip(parent->popup.get());
    InvertRectangle(row);
    CGUIPopupWindow::PopClip();
    EndWindowDrawing();
}

// Acts on a change alone, since a repeated inversion would cancel out. An item whose submenu is
// open stays inverted with or without its highlight, so its row is left as it is.
void CGUIAdvancedPopupMenu::SetHighlight(CGUIMenuElement* item, bool on, bool redraw)
{
    if (!item || item->highlighted == on)
        return;
    item->highlighted = on;
    if (redraw && !item->IsOpen())
        InvertRow(item);
}

// A row is shown inverted while it is highlighted or its submenu is open. An item not yet
// highlighted is therefore inverted on opening, and CloseSubMenu takes that back unless the
// highlight remains. The root has no row. The caller keeps m_openChain in step.
void CGUIAdvancedPopupMenu::OpenSubMenu(CGUIMenuElement* node)
{
    if (!node->HasChildren() || !node->popup)
        return;
    if (!node->highlighted && node->parent)
        InvertRow(node);
    node->rect = Clamped(node);
    node->popup->Open(node->rect);
    BeginWindowDrawing();
    DrawSubMenu(node);
    EndWindowDrawing();
    FlushDrawing();
}

void CGUIAdvancedPopupMenu::CloseSubMenu(CGUIMenuElement* node)
{
    if (!node->popup)
        return;
    const bool wasOpen = node->popup->IsOpen();
    node->popup->Close();
    if (wasOpen && !node->highlighted && node->parent)
        InvertRow(node);
}

uint32_t CGUIAdvancedPopupMenu::Colour(int index) const
{
    return index >= 0 ? CColorManager::GetColor(index) & 0xFFFFFF : 0xFFFFFF;
}

void CGUIAdvancedPopupMenu::DrawSubMenu(CGUIMenuElement* node)
{
    if (!node->popup)
        return;
    const CBigRect r = node->rect;
    CGUIPopupWindow::PushClip(node->popup.get());
    const uint32_t background = Colour(m_style.subMenuBackground);
    FillRectWithColour(r, background);
    RGBColor border;
    IntToRGBColor(&border, Colour(m_style.border));
    SetForeColor(border);
    MovePenTo(r.left, r.top);
    DrawLineTo(r.right - 1, r.top);
    DrawLineTo(r.right - 1, r.bottom - 1);
    DrawLineTo(r.left, r.bottom - 1);
    DrawLineTo(r.left, r.top);
    SetTextStyle(m_style.textStyle);
    const int rowHeight = m_style.rowHeight;
    for (size_t i = 0; i < node->children.size(); ++i) {
        CGUIMenuElement* child = node->children[i];
        const int top = r.top + int(i) * rowHeight;
        RGBColor fore, back;
        IntToRGBColor(&fore, Colour(child->disabled ? m_style.disabledText : m_style.itemText));
        IntToRGBColor(&back, background);
        SetColors(&fore, &back);
        DrawTextInRect(CBigRect(r.left + m_style.tickColumn + 2 * m_style.padding, top, r.right, top + rowHeight),
                       child->label.c_str(), 5);
        if (child->checked && m_style.tick)
            m_style.tick->DrawAt(r.left + m_style.padding, top + (rowHeight - m_style.tickColumn) / 2);
        if (child->HasChildren() && m_style.arrow)
            m_style.arrow->DrawAt(r.right - m_style.arrow->GetWidth() - 2,
                                  top + (rowHeight - m_style.arrow->GetHeight()) / 2);
        // The rows have just been painted plain, so inversions made earlier by InvertRow are put
        // back here.
        if ((child->highlighted || child->IsOpen()) && !child->disabled)
            InvertRectangle(CBigRect(r.left + 1, top + 1, r.right - 1, top + rowHeight - 1));
    }
    CGUIPopupWindow::PopClip();
}

void CGUIAdvancedPopupMenu::DrawOpenSubMenus()
{
    for (CGUIMenuElement* node : m_openChain)
        if (node->HasChildren())
            DrawSubMenu(node);
}

// The on and off images are used as a pair; without one of them the control is painted as
// background, selected label and dropdown image. Open lists are drawn last, over the control.
void CGUIAdvancedPopupMenu::Draw()
{
    std::lock_guard<std::recursive_mutex> lock(m_drawLock);
    if (m_style.on && m_style.off) {
        (m_open ? m_style.on : m_style.off)->DrawAt(m_bounds.left, m_bounds.top);
    } else {
        FillRectWithColour(m_bounds, Colour(m_style.closedBackground));
        if (m_selection) {
            SetTextStyle(m_style.textStyle);
            RGBColor fore;
            IntToRGBColor(&fore, Colour(m_style.selectionText));
            SetColors(&fore, nullptr);
            CBigRect r = m_bounds;
            r.left += m_selectedPadding;
            DrawTextInRect(r, m_selection->label.c_str(), 5);
        }
        if (m_style.dropdown)
            m_style.dropdown->DrawAt(m_bounds.right - m_style.dropdown->GetWidth(),
                                     m_bounds.top + (m_bounds.Height() - m_style.dropdown->GetHeight()) / 2);
    }
    if (m_open)
        DrawOpenSubMenus();
    SetDirty(false);
}

// ---- Opening and closing

void CGUIAdvancedPopupMenu::Open()
{
    // Meant for a closed menu: SetModalElement's return value is kept for CloseAll, and a second
    // Open would overwrite it. Sorting comes before placing and drawing. A choice still waiting is
    // sent now, because Run closes the menu when it sends one.
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    m_midiBrowsing = false;
    if (m_needsSort)
        SortAll();
    if (m_choicePending)
        SendPendingChoice();
    m_openChain.assign(1, m_root.get());
    PlaceRoot();
    m_previousModal = GetGUIHooks().SetModalElement(this);
    OpenSubMenu(m_root.get());
    m_open = true;
    SetDirty(true);
}

// Takes the chain and m_open out of the way first, so a nested call finds no list left to close.
// Rows are not inverted back, as their lists vanish too. m_hovered is null afterwards, which is
// why callers copy it before calling.
void CGUIAdvancedPopupMenu::CloseAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    m_midiBrowsing = false;
    const bool wasOpen = m_open;
    m_open = false;
    std::vector<CGUIMenuElement*> chain;
    chain.swap(m_openChain);
    for (CGUIMenuElement* node : chain) {
        SetHighlight(node, false, false);
        if (node->IsOpen())
            node->popup->Close();
    }
    if (m_hovered)
        SetHighlight(m_hovered, false, false);
    // A call while the menu is closed must not hand the modal state to an element remembered from
    // an earlier opening.
    if (wasOpen)
        GetGUIHooks().SetModalElement(m_previousModal);
    m_hovered = nullptr;
    m_inside = false;
    SetDirty(true);
}

// ---- Periodic pass

float CGUIAdvancedPopupMenu::GetUrgency(uint32_t now)
{
    if (m_needsSort || m_indexDirty || m_choicePending || m_open)
        return 1.0f;
    return CGUITaskElement::GetUrgency(now);
}

// Lists are searched from the innermost out, since a submenu may cover its parent, and the first
// open one under the pointer decides. Resting on an item for over 500 ms opens its submenu; moving
// to another item closes the lists that do not lead to it.
void CGUIAdvancedPopupMenu::HoverPass(const GUIPoint& pointer)
{
    const bool wasInside = m_inside;
    m_inside = false;
    const uint32_t now = GetMilliseconds();
    for (size_t k = m_openChain.size(); k-- > 0;) {
        CGUIMenuElement* list = m_openChain[k];
        if (!list->IsOpen())
            continue;
        const CBigRect& r = list->rect;
        if (!r.Contains(pointer))
            continue;
        m_inside = true;
        CGUIMenuElement* item = nullptr;
        const int row = (pointer.v - r.top) / kHitRowHeight;
        if (pointer.h >= r.left && pointer.h < r.right && row >= 0 && row < int(list->children.size()))
            item = list->children[size_t(row)];
        if (item && item == m_hovered) {
            if (!item->IsOpen() && MillisecondsBetween(m_hoverTime, now) > kHoverOpenMs && item->HasChildren()) {
                PlaceSubMenu(item);
                OpenSubMenu(item);
                m_openChain.push_back(item);
                // With no hovered item, the next pass over this row takes the branch for a new
                // item. That restarts the hover time and finds the list just opened at the chain's
                // end, so nothing closes.
                m_hovered = nullptr;
            }
        } else if (item) {
            // Keeps the item's own open submenu or else the list it sits in: with root, X and Y
            // open, moving to Z in the first list closes Y, then X, and stops at the root.
            while (!m_openChain.empty() && m_openChain.back() != item && m_openChain.back() != item->parent) {
                CGUIMenuElement* inner = m_openChain.back();
                m_openChain.pop_back();
                CloseSubMenu(inner);
                SetHighlight(inner, false, true);
            }
            m_hoverTime = now;
            if (!item->highlighted)
                SetHighlight(item, true, true);
            if (m_hovered && !m_hovered->IsOpen())
                SetHighlight(m_hovered, false, true);
            m_hovered = item;
        } else {
            if (m_hovered && !m_hovered->IsOpen())
                SetHighlight(m_hovered, false, true);
            m_hovered = nullptr;
        }
        break;
    }
    // Clears the highlight on the pass in which the pointer leaves, while the lists stay open. A
    // highlight set by keys with the pointer already outside is left alone.
    if (wasInside && !m_inside && m_hovered) {
        if (m_hovered->highlighted)
            SetHighlight(m_hovered, false, true);
        m_hovered = nullptr;
    }
}

// MIDI can move m_hovered to an item in a list that is not open. The open lists are made to match
// its ancestors: with root and A open and B1 under B hovered, the root is kept, A is closed and B
// is opened.
void CGUIAdvancedPopupMenu::Resync()
{
    if (!m_hovered)
        return;
    std::vector<CGUIMenuElement*> ancestors;
    for (CGUIMenuElement* n = m_hovered->parent; n; n = n->parent)
        ancestors.insert(ancestors.begin(), n);
    size_t common = 0;
    while (common < ancestors.size() && common < m_openChain.size() && ancestors[common] == m_openChain[common])
        ++common;
    while (m_openChain.size() > common) {
        CGUIMenuElement* node = m_openChain.back();
        m_openChain.pop_back();
        SetHighlight(node, false, false);
        if (node->IsOpen())
            CloseSubMenu(node);
    }
    // From the outside in, because PlaceSubMenu needs the parent's final place. Highlighting
    // before opening keeps OpenSubMenu from inverting the row a second time.
    for (size_t i = common; i < ancestors.size(); ++i) {
        CGUIMenuElement* node = ancestors[i];
        PlaceSubMenu(node);
        SetHighlight(node, true, true);
        if (!node->IsOpen())
            OpenSubMenu(node);
        m_openChain.push_back(node);
    }
}

// Does the work put off elsewhere, sends a delayed choice once its time is up, then follows the
// pointer or the MIDI timer. Sorting precedes numbering since SortAll marks the numbers as
// outdated.
void CGUIAdvancedPopupMenu::Run()
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    if (m_needsSort)
        SortAll();
    if (m_indexDirty) {
        NumberItems();
        m_indexDirty = false;
    }
    const uint32_t now = GetMilliseconds();
    if (m_choicePending && MillisecondsBetween(m_pendingTime, now) > kDelayedChoiceMs) {
        SendPendingChoice();
        if (m_open)
            CloseAll();
        return;
    }
    if (!m_open) {
        m_hovered = nullptr;
    } else {
        int x = 0, y = 0;
        GetGUIHooks().GetMousePosition(&x, &y);
        const GUIPoint pointer{static_cast<int16_t>(y), static_cast<int16_t>(x)};
        if (m_resync) {
            Resync();
            m_resync = false;
        }
        // Pointer movement takes over from keys and MIDI. A pointer at rest is still passed on
        // while it leads, because the hover time has to run out for a submenu to open. After MIDI
        // browsing, more than 3000 ms without another step chooses the hovered item.
        if (pointer.v != m_lastPointer.v || pointer.h != m_lastPointer.h) {
            m_lastPointer = pointer;
            m_pointerTracking = true;
            m_midiBrowsing = false;
            HoverPass(pointer);
        } else if (m_pointerTracking) {
            HoverPass(pointer);
        } else if (m_midiBrowsing && MillisecondsBetween(m_midiTime, now) > kMIDIBrowseChoiceMs && m_hovered &&
                   m_hovered->choosable) {
            CGUIMenuElement* item = m_hovered;
            CloseAll();
            Choose(item, false, true);
            return;
        }
    }
    if (IsDirty())
        CGUITaskElement::Run();
}

// ---- Mouse and keys

bool CGUIAdvancedPopupMenu::MouseDown(const GUIPoint*, uint32_t modifiers)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    if (!m_open) {
        Open();
        return false;
    }
    if (modifiers & kSecondaryClick)
        return false;
    // Goes by what the last HoverPass found, not by the click's own position. A choosable item
    // closes the menu first, and Choose may still refuse it; another item, such as a submenu's
    // heading, leaves the menu open.
    if (m_inside && m_hovered) {
        if (m_hovered->choosable) {
            CGUIMenuElement* item = m_hovered;
            CloseAll();
            Choose(item, false, true);
        }
    } else {
        CloseAll();
    }
    return false;
}

bool CGUIAdvancedPopupMenu::KeyDown(uint16_t key, uint16_t, const char16_t*)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    if (!m_open)
        return false;
    switch (key) {
    case kKeyReturn:
        // Unlike a click, Return also closes the menu on an item that cannot be chosen; Choose
        // then does nothing.
        if (m_hovered) {
            CGUIMenuElement* item = m_hovered;
            CloseAll();
            Choose(item, false, true);
        }
        break;
    case kKeyEscape:
        CloseAll();
        break;
    case kKeyLeft:
        Navigate(kToParent);
        break;
    case kKeyRight:
        Navigate(kIntoSubMenu);
        break;
    case kKeyDown:
        Navigate(kNext);
        break;
    case kKeyUp:
        Navigate(kPrevious);
        break;
    default:
        break;
    }
    return false;
}

// Switching pointer tracking off keeps a resting mouse from pulling the highlight back in the next
// Run; moving it switches tracking on again. Up and down stop at the ends of a list and do not
// skip disabled rows.
void CGUIAdvancedPopupMenu::Navigate(Direction direction)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    m_pointerTracking = false;
    m_midiBrowsing = false;
    if (!m_hovered) {
        // The first key press lands on the first row of the innermost open list.
        if (m_openChain.empty() || m_openChain.back()->children.empty())
            return;
        m_hovered = m_openChain.back()->children.front();
        SetHighlight(m_hovered, true, true);
        return;
    }
    CGUIMenuElement* item = m_hovered;
    switch (direction) {
    case kPrevious:
    case kNext: {
        CGUIMenuElement* parent = item->parent;
        const int at = item->index + (direction == kNext ? 1 : -1);
        if (!parent || at < 0 || at >= int(parent->children.size()))
            return;
        if (item->IsOpen()) {
            m_openChain.erase(std::remove(m_openChain.begin(), m_openChain.end(), item), m_openChain.end());
            CloseSubMenu(item);
        }
        SetHighlight(item, false, true);
        m_hovered = parent->children[size_t(at)];
        SetHighlight(m_hovered, true, true);
        break;
    }
    case kIntoSubMenu: {
        if (!item->HasChildren())
            return;
        if (!item->IsOpen()) {
            PlaceSubMenu(item);
            OpenSubMenu(item);
            m_openChain.push_back(item);
            m_hoverTime = GetMilliseconds();
        }
        // Lands on the first row that is not disabled; if there is none, the first row is hovered
        // without a highlight.
        CGUIMenuElement* first = nullptr;
        for (CGUIMenuElement* child : item->children)
            if (!child->disabled) {
                first = child;
                break;
            }
        if (first) {
            SetHighlight(item, false, true);
            m_hovered = first;
            SetHighlight(first, true, true);
        } else {
            m_hovered = item->children.front();
        }
        break;
    }
    case kToParent: {
        CGUIMenuElement* parent = item->parent;
        if (!parent || parent == m_root.get())
            return;
        if (!m_openChain.empty()) {
            CGUIMenuElement* inner = m_openChain.back();
            m_openChain.pop_back();
            CloseSubMenu(inner);
        }
        SetHighlight(item, false, false);
        m_hovered = parent;
        SetHighlight(parent, true, true);
        break;
    }
    }
}

// ---- MIDI

void CGUIAdvancedPopupMenu::MIDISelect(CGUIMenuElement* item)
{
    // Acts in one of three ways: on a detached menu it chooses at once; on an open one it moves
    // the highlight and leaves drawing to Run; on a closed one it makes a delayed choice. A null
    // item, from an index outside the list, chooses nothing.
    m_midiBrowsing = true;
    m_pointerTracking = false;
    if (!m_attached) {
        Choose(item, false, m_threadSafe);
    } else if (m_open) {
        if (item != m_hovered) {
            CGUIMenuElement* old = m_hovered;
            SetHighlight(old, false, false);
            m_hovered = item;
            SetHighlight(item, true, false);
            // The new item sits in another list, so Run has to open and close lists to show it.
            if (!old || !item || old->parent != item->parent)
                m_resync = true;
            SetDirty(true);
        }
    } else {
        Choose(item, true, true);
    }
    m_midiTime = GetMilliseconds();
}

void CGUIAdvancedPopupMenu::MIDIInput(float value, uint32_t, const MIDIMessageRecord*)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    // The menu lock is taken before the draw lock here and in MIDIStep; the reverse order
    // elsewhere could leave two threads waiting for each other.
    std::lock_guard<std::recursive_mutex> drawing(m_drawLock);
    const int count = GetFlatCount();
    // Cuts the value range into equal slices: with 8 items, 0.5 gives index 4.
    const int index = static_cast<int>(float(count) * value);
    MIDISelect(index >= 0 && index < count ? m_flat[size_t(index)] : nullptr);
}

void CGUIAdvancedPopupMenu::MIDIStep(int32_t direction, uint32_t steps)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    std::lock_guard<std::recursive_mutex> drawing(m_drawLock);
    const int count = GetFlatCount();
    const int step = direction == 1 ? -int(steps) : int(steps);
    int base = 0;
    if (m_attached && m_open) {
        if (m_hovered) {
            if (m_hovered->choosable && !m_hovered->disabled) {
                base = m_hovered->flatIndex;
            } else {
                // A submenu's plain heading has no number of its own, so counting starts at its
                // first usable child. With that child at 4, one step forward starts from 3 and
                // lands on 4, and one step back lands on 3.
                for (CGUIMenuElement* child : m_hovered->children)
                    if (child->choosable && !child->disabled) {
                        base = child->flatIndex - (step > 0 ? 1 : 0);
                        break;
                    }
            }
        }
    } else if (m_selection) {
        base = m_selection->flatIndex;
    }
    // Nothing wraps round: a target past either end becomes null.
    const int target = base + step;
    MIDISelect(target >= 0 && target < count ? m_flat[size_t(target)] : nullptr);
}

// ---- Attach and detach

void CGUIAdvancedPopupMenu::Attach(CGUILayoutContainer* parent)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    CGUITaskElement::Attach(parent);
}

void CGUIAdvancedPopupMenu::Detach(CGUILayoutContainer* parent)
{
    std::lock_guard<std::recursive_mutex> lock(m_menuLock);
    // Closes while still part of the layout, which hands the modal state back to the element that
    // had it before.
    if (m_open)
        CloseAll();
    CGUITaskElement::Detach(parent);
}
