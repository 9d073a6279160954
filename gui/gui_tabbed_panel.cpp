/*
 * Builds the two containers from layout elements or from code, and routes children, input and
 * messages to their inner parts. In the tabbed panel a TAB element prepares the next AddChild,
 * which puts the button in the tab bar; other children become pages, and the page at an index
 * belongs to the tab at that index. Clicks, keys and bound messages all end in SelectTab, which
 * swaps the one page that is a child of the panel. The option panel sends its children to a title
 * row or a body, which become its own two children once they are needed.
 */
#include "gui/gui_tabbed_panel.h"

#include "bus/app_message_ids.h"
#include "bus/message_names.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr int kSpread = 3;
constexpr uint16_t kTabKey = 48;
constexpr uint16_t kLeftArrow = 123;
constexpr uint16_t kRightArrow = 124;

// A null `a` matches nothing; `b` must not be null.
bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

}  // namespace

CGUITabbedPanel::CGUITabbedPanel(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIVerticalFlowContainer(kSpread, kSpread), m_pendingMessage(kUnknown)
{
    // kUnknown marks a slot with no message; TabForMessage and the destructor both rely on it.
    std::fill(std::begin(m_tabMessages), std::end(m_tabMessages), int32_t(kUnknown));
    SetPadding(4, 4);
    SetGaps(0, 0);
    m_backgroundIndex = CColorManager::FindColor(u"kRGBPanelBackground");
    SetBackground(CColorManager::GetColor(m_backgroundIndex), false);
    RegisterColours();
    m_diagonalCorners = true;
    m_roundRadius = 4;
    SetResizableHV(true, true);
    SetAttributes(count, names, values);
    // Not a child yet: until EnsureTabBar adds it the panel itself owns the bar, and the
    // destructor deletes it.
    m_tabBar = new CGUIHorizontalFlowContainer(2, 1);
    m_tabBar->SetHGap(2);
    m_tabBar->SetResizableHV(true, false);
    // First in the focus chain: on its screen the panel takes Tab and the arrow keys to switch pages.
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddItemFirst(this, true);
}

void CGUITabbedPanel::EnsureTabBar()
{
    if (m_tabBarAdded)
        return;
    m_tabBarAdded = true;
    // The base class is named on purpose: the panel's own AddChild would file the bar as a page.
    CGUIVerticalFlowContainer::AddChild(m_tabBar);
}

CGUITabbedPanel::~CGUITabbedPanel()
{
    // The tree is being torn down: the other entries may already be gone, so the focus is not moved on.
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->ForgetItem(this);
    if (gMessageDispatcher)
        for (int32_t message : m_tabMessages)
            if (message != kUnknown)
                UnregisterFromAppMessage(message, this);
    // The current page, the tab bar and its buttons are children and go with them; the panel's own
    // hold on each page ends first.
    for (CGUIElement* page : m_pages)
        page->RemoveOwner(this);
    // Pages that are not shown are not in the child list, so they are deleted here; deleting the
    // current one too would free it twice.
    for (CGUIElement* page : m_pages)
        if (page != m_currentPage)
            delete page;
    if (!m_tabBarAdded)
        delete m_tabBar;
}

CGUIButton* CGUITabbedPanel::GetTab(int index) const
{
    return index >= 0 && size_t(index) < m_tabs.size() ? m_tabs[size_t(index)] : nullptr;
}

void CGUITabbedPanel::BeginChildElement(const char16_t* tag, int count, const char16_t* const* names,
                                        const char16_t* const* values)
{
    if (!Is(tag, u"TAB")) {
        CGUIVerticalFlowContainer::BeginChildElement(tag, count, names, values);
        return;
    }
    EnsureTabBar();
    // Holds until the next button arrives in AddChild, which also takes the pending message. A TAB
    // without an id leaves kUnknown, so its tab answers to clicks and keys but to no message.
    m_nextIsTab = true;
    m_pendingMessage = kUnknown;
    for (int i = 0; i < count; ++i)
        if (Is(names[i], u"id"))
            m_pendingMessage = MessageIdFromName(values[i]);
}

void CGUITabbedPanel::AddChild(CGUIElement* child)
{
    if (!child)
        return;
    EnsureTabBar();
    // Null when no TAB element came before or when the child is not a button; in both cases the
    // child becomes a page.
    CGUIButton* button = m_nextIsTab ? dynamic_cast<CGUIButton*>(child) : nullptr;
    if (button) {
        m_nextIsTab = false;
        const size_t index = m_tabs.size();
        // A release switches the tab on; it sends no message of its own (the panel knows its tabs by
        // place, so a tab's index never goes out as an application message id).
        button->SetDownOnly(true);
        button->SetMidiAssign(false);
        button->SetEvent(kUnknown);
        m_tabBar->AddChild(button);
        m_tabs.push_back(button);
        // Tabs from index kMaxTabMessages on are still added and can be clicked, but their message
        // is not stored or registered.
        if (index < size_t(kMaxTabMessages)) {
            m_tabMessages[index] = m_pendingMessage;
            if (m_pendingMessage != kUnknown)
                RegisterForAppMessage(m_pendingMessage, this);
        }
        m_pendingMessage = kUnknown;
        return;
    }
    m_pages.push_back(child);
    // The panel owns every page, shown or not, so a page that is not shown is no orphan of the
    // layout (which would free it a second time).
    child->AddOwner(this);
    // The first page is shown at once. Later ones wait in m_pages until SelectTab makes them a
    // child.
    if (!m_currentPage) {
        m_currentPage = child;
        CGUIVerticalFlowContainer::AddChild(child);
        if (!m_tabs.empty()) {
            m_tabs.front()->SetState(true);
            m_currentTab = 0;
        }
    }
    m_layoutDirty = true;
}

void CGUITabbedPanel::SelectTab(int index)
{
    if (index == -1)
        return;
    CGUIButton* tab = GetTab(index);
    if (!tab)
        return;
    // The new tab goes on before the old one goes off, and the index test keeps a tab that is
    // selected again from being switched off.
    tab->SetState(true);
    if (index != m_currentTab)
        if (CGUIButton* current = GetTab(m_currentTab))
            current->SetState(false);
    // A tab without a page at its index still becomes the current tab, and the page shown so far
    // stays.
    if (size_t(index) < m_pages.size()) {
        const bool attached = IsAttached();
        // An attached panel is detached while its page is swapped and attached again afterwards.
        // On the GUI thread the old page's area is also filled with the panel's background.
        if (attached) {
            Detach(nullptr);
            if (IsGUIThread()) {
                BeginWindowDrawing();
                FillRectWithColour(m_bounds, m_backgroundColour);
                EndWindowDrawing();
            }
        }
        if (m_currentPage)
            CGUIVerticalFlowContainer::RemoveChild(m_currentPage);
        m_currentPage = m_pages[size_t(index)];
        CGUIVerticalFlowContainer::AddChild(m_currentPage);
        m_layoutDirty = true;
        if (attached)
            Attach(m_parent);
        SetSize(m_bounds.Width(), m_bounds.Height());
    }
    m_currentTab = index;
    // Repaints at once when the panel can be seen and this is the GUI thread; otherwise the dirty
    // mark leaves the painting for later.
    if (IsAttached() && IsVisible() && IsGUIThread()) {
        BeginWindowDrawing();
        FillRectWithColour(m_bounds, CColorManager::GetColor(0));
        Draw();
        EndWindowDrawing();
    } else {
        SetDirty(true);
    }
}

int CGUITabbedPanel::TabForMessage(int32_t message) const
{
    // Tabs without a message hold kUnknown too, so without this test an unknown id would select
    // the first of them.
    if (message == kUnknown)
        return -1;
    // Bounded by the slots and by the buttons present, so a slot with no button behind it does not
    // match.
    for (int i = 0; i < kMaxTabMessages && size_t(i) < m_tabs.size(); ++i)
        if (m_tabMessages[i] == message)
            return i;
    return -1;
}

void CGUITabbedPanel::HideTab(int32_t message)
{
    const int index = TabForMessage(message);
    if (index < 0)
        return;
    m_tabs[size_t(index)]->Hide();
    // This is what makes StepTab pass over the tab; Hide alone would not.
    m_tabs[size_t(index)]->SetTakesUpSpace(false);
    m_tabBar->InvalidateLayout(true);
    // Hiding tab 0 selects tab 1 and hiding another selects tab 0, whether or not the hidden tab
    // was the current one. If there is no tab 1, SelectTab finds no button and returns.
    SelectTab(index == 0 ? 1 : 0);
}

void CGUITabbedPanel::ShowTab(int32_t message)
{
    const int index = TabForMessage(message);
    if (index < 0)
        return;
    // Gives the tab its place back without selecting it; the current page stays.
    m_tabs[size_t(index)]->SetTakesUpSpace(true);
    m_tabs[size_t(index)]->Show();
    m_tabBar->InvalidateLayout(true);
}

bool CGUITabbedPanel::OnMessage(int32_t id, intptr_t value, void* sender)
{
    const int index = TabForMessage(id);
    if (index >= 0) {
        SelectTab(index);
        return true;
    }
    return CGUIVerticalFlowContainer::OnMessage(id, value, sender);
}

int CGUITabbedPanel::StepTab(int step) const
{
    const int count = int(m_tabs.size());
    if (count == 0)
        return -1;
    // With no current tab the start is chosen so that the first step lands on an end: of three
    // tabs, step 1 goes from -1 to 0, and step -1 goes from 0 to 2.
    int index = m_currentTab < 0 ? (step > 0 ? -1 : 0) : m_currentTab;
    for (int tries = 0; tries < count; ++tries) {
        // The remainder of a negative number is negative in C++, hence the added count: (0 - 1) %
        // 3 is -1, plus 3 is 2.
        index = ((index + step) % count + count) % count;
        // The last try comes back to the current tab, so when it is the one tab taking up space
        // its own index is returned.
        if (m_tabs[size_t(index)]->TakesUpSpace())
            return index;
    }
    return -1;
}

bool CGUITabbedPanel::KeyDown(uint16_t key, uint16_t modifiers, const char16_t*)
{
    int step = 0;
    bool handled = true;
    if (key == kTabKey) {
        step = (modifiers & kModShift) ? -1 : 1;
        // Shift-Tab steps back but returns false, so the caller sees the key as not taken; Tab and
        // both arrows return true.
        handled = step > 0;
    } else if (key == kRightArrow) {
        step = 1;
    } else if (key == kLeftArrow) {
        step = -1;
    } else {
        return false;
    }
    const int next = StepTab(step);
    if (next >= 0)
        SelectTab(next);
    return handled;
}

bool CGUITabbedPanel::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (!point)
        return false;
    CGUIElement* target = ChildAt(point);
    // Kept so that MouseDrag and MouseUp go to the element that took the press, even if the
    // pointer has left it.
    m_captured = target;
    if (target && target != this)
        target->MouseDown(point, modifiers);
    if (!m_tabBar->GetBounds().Contains(*point))
        return true;
    // The element under the pointer is compared with the buttons, so a press on an empty part of
    // the bar selects nothing and returns true. A tab is selected on the press and returns false.
    for (size_t i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i] == target) {
            SelectTab(int(i));
            return false;
        }
    return true;
}

bool CGUITabbedPanel::MouseDrag(const GUIPoint* point)
{
    if (!m_captured || m_captured == this)
        return false;
    // The element's event goes out as an application message when it reports the drag as its own;
    // MouseUp follows the same rule.
    if (!m_captured->MouseDrag(point))
        return false;
    SendAppMessage(m_captured->GetEvent(0), 0, this);
    return true;
}

bool CGUITabbedPanel::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    CGUIElement* target = m_captured;
    // Cleared before the element handles the release, so the capture ends on every path out of
    // here.
    m_captured = nullptr;
    if (!target || target == this || !target->MouseUp(point, modifiers))
        return false;
    SendAppMessage(target->GetEvent(0), 0, this);
    return true;
}

CGUIElement* CGUITabbedPanel::ElementAt(const GUIPoint* point)
{
    // The tab bar is not searched: a point on a tab yields the panel itself, whose MouseDown then
    // finds the button through ChildAt.
    CGUIElement* found = m_currentPage ? m_currentPage->ElementAt(point) : nullptr;
    return found ? found : this;
}

CGUIElement* CGUITabbedPanel::ChildElementAt(const GUIPoint* point)
{
    CGUILayoutContainer* page = m_currentPage ? m_currentPage->AsLayoutContainer() : nullptr;
    CGUIElement* found =
        page ? page->ChildElementAt(point) : (m_currentPage ? m_currentPage->ElementAt(point) : nullptr);
    return found ? found : this;
}

int32_t CGUITabbedPanel::GetLayoutWidth()
{
    // Measures every page, shown or not, so switching tabs does not change the wanted width. With
    // a bar of 120, pages of 200 and 260 and m_hpad 4 the result is 268.
    int32_t width = m_tabBar->GetLayoutWidth();
    for (CGUIElement* page : m_pages)
        width = std::max(width, page->GetLayoutWidth());
    return width + 2 * m_hpad;
}

int32_t CGUITabbedPanel::GetLayoutHeight()
{
    int32_t tallest = 0;
    for (CGUIElement* page : m_pages)
        tallest = std::max(tallest, page->GetLayoutHeight());
    // Bar and page are stacked, so their heights add up, with one gap between them and padding
    // above and below: 150 + 20 + 0 + 2 * 4 = 178.
    return tallest + m_tabBar->GetLayoutHeight() + m_vgap + 2 * m_vpad;
}

void CGUITabbedPanel::RemoveAllChildren()
{
    if (m_currentPage) {
        CGUIVerticalFlowContainer::RemoveChild(m_currentPage);
        m_currentPage->Detach(nullptr);
    }
    // Must come before m_tabs is cleared, since GetTab looks the button up there.
    if (CGUIButton* current = GetTab(m_currentTab))
        current->SetState(false);
    for (CGUIElement* page : m_pages) {
        page->RemoveOwner(this);
        if (CGUILayoutContainer* layout = page->AsLayoutContainer())
            layout->RemoveAllChildren();
    }
    // The bar is emptied but stays in place, so m_tabBarAdded remains true and new tabs can go
    // straight into it.
    m_tabBar->RemoveAllChildren();
    m_pages.clear();
    m_tabs.clear();
    m_currentPage = nullptr;
    m_currentTab = -1;
}

CGUIOptionPanel::CGUIOptionPanel(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIGridContainer(kSpread, kSpread, 2, 1)
{
    SetPadding(0, 0);
    SetGaps(0, 0);
    SetBackground(0x000000, false);
    m_diagonalCorners = true;
    // Runs before the title row and body exist: a title colour is stored in m_titleColour and
    // BuildParts applies it, while alignment and gap setters reach the outer grid.
    SetAttributes(count, names, values);
    auto* body = new CGUIVerticalFlowContainer(kSpread, kSpread);
    BuildParts(body);
}

CGUIOptionPanel::CGUIOptionPanel(uint32_t titleColour, uint32_t backgroundColour, bool gridBody, int rows, int columns)
    : CGUIGridContainer(kSpread, kSpread, 2, 1)
{
    SetPadding(0, 0);
    SetGaps(0, 0);
    SetBackground(backgroundColour, true);
    m_diagonalCorners = true;
    // Has to be set before BuildParts, which reads it to colour the title row.
    m_titleColour = titleColour;
    CGUILayoutContainer* body = nullptr;
    if (!gridBody)
        body = new CGUIVerticalFlowContainer(kSpread, kSpread);
    else if (rows == 1 && columns == 1)
        body = new CGUIHorizontalFlowContainer(kSpread, kSpread);
    else
        body = new CGUIGridContainer(2, 2, rows, columns);
    BuildParts(body);
    // A panel made in code has both parts as children from the start; one made from a layout gets
    // them with its first TITLE, BODY or child.
    EnsureParts();
}

CGUIOptionPanel::~CGUIOptionPanel()
{
    // Until EnsureParts hands them over, the two parts are not in the child list and have to be
    // deleted here.
    if (!m_partsAdded) {
        delete m_titleRow;
        delete m_body;
    }
}

void CGUIOptionPanel::BuildParts(CGUILayoutContainer* body)
{
    m_titleRow = new CGUIHorizontalFlowContainer(kSpread, kSpread);
    if (m_titleColour != 0)
        m_titleRow->SetBackground(m_titleColour, m_round);
    m_titleRow->SetResizableHV(true, false);
    m_titleRow->SetHPad(2);
    m_titleRow->SetEven(true);
    body->SetPadding(8, 8);
    body->SetGaps(8, 8);
    // The body fills what the title band leaves.
    body->SetResizableHV(true, true);
    m_body = body;
}

void CGUIOptionPanel::EnsureParts()
{
    if (m_partsAdded || !m_titleRow || !m_body)
        return;
    m_partsAdded = true;
    // The order matters: the title row takes the first row of the 2 x 1 grid and the body the
    // second. Calling the panel's own AddChild instead would put both parts inside the body.
    CGUIGridContainer::AddChild(m_titleRow);
    CGUIGridContainer::AddChild(m_body);
}

void CGUIOptionPanel::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIGridContainer::SetAttributes(count, names, values);
    SetGrid(2, 1);  // the title band over the body, whatever the attributes say
    for (int i = 0; i < count; ++i) {
        const char16_t* value = values[i] ? values[i] : u"";
        if (Is(names[i], u"background"))
            SetBackground(CColorManager::ParseColor(value), m_round);
        else if (Is(names[i], u"title")) {
            m_titleColour = CColorManager::ParseColor(value);
            // Null during construction; later changes of the title colour reach the row here.
            if (m_titleRow)
                m_titleRow->SetBackground(m_titleColour, m_round);
        }
    }
}

void CGUIOptionPanel::BeginChildElement(const char16_t* tag, int count, const char16_t* const* names,
                                        const char16_t* const* values)
{
    if (Is(tag, u"TITLE") || Is(tag, u"BODY"))
        EnsureParts();
    if (Is(tag, u"TITLE")) {
        // Stays set for all following children until a BODY element clears it. With neither
        // element seen, children go to the body.
        m_addingToTitle = true;
        if (m_titleRow)
            m_titleRow->SetAttributes(count, names, values);
    } else if (Is(tag, u"BODY")) {
        m_addingToTitle = false;
    } else {
        CGUIGridContainer::BeginChildElement(tag, count, names, values);
    }
}

void CGUIOptionPanel::AddChild(CGUIElement* child)
{
    if (!m_titleRow || !m_body) {
        CGUIGridContainer::AddChild(child);
        return;
    }
    EnsureParts();
    if (m_addingToTitle) {
        m_titleRow->AddChild(child);
        m_titleElement = child;
    } else {
        m_body->AddChild(child);
    }
    m_layoutDirty = true;
}

void CGUIOptionPanel::SetTitleElement(CGUIElement* element)
{
    if (!element || !m_titleRow)
        return;
    EnsureParts();
    // Adds to what the row already holds; just the remembered element is replaced.
    m_titleRow->AddChild(element);
    m_titleElement = element;
    m_layoutDirty = true;
}

void CGUIOptionPanel::SetBodyGridAlignment(int horizontal, int vertical)
{
    // The cast gives null for a flow body, which has no cells to align.
    if (auto* grid = dynamic_cast<CGUIGridContainer*>(m_body))
        grid->SetGridAlign(horizontal, vertical);
}

void CGUIOptionPanel::RemoveAllChildren()
{
    // Empties the two parts but keeps them as children, so AddChild works afterwards without
    // building them again.
    if (m_titleRow)
        m_titleRow->RemoveAllChildren();
    if (m_body)
        m_body->RemoveAllChildren();
    m_titleElement = nullptr;
}

// Once the body exists it gets the value, not the outer grid, so callers arrange the options and
// leave the title band as it is. The five setters below work the same way.
void CGUIOptionPanel::SetHAlign(int code) { m_body ? m_body->SetHAlign(code) : CGUIGridContainer::SetHAlign(code); }
void CGUIOptionPanel::SetVAlign(int code) { m_body ? m_body->SetVAlign(code) : CGUIGridContainer::SetVAlign(code); }
void CGUIOptionPanel::SetHGap(int gap) { m_body ? m_body->SetHGap(gap) : CGUIGridContainer::SetHGap(gap); }
void CGUIOptionPanel::SetVGap(int gap) { m_body ? m_body->SetVGap(gap) : CGUIGridContainer::SetVGap(gap); }
void CGUIOptionPanel::SetHPad(int pad) { m_body ? m_body->SetHPad(pad) : CGUIGridContainer::SetHPad(pad); }
void CGUIOptionPanel::SetVPad(int pad) { m_body ? m_body->SetVPad(pad) : CGUIGridContainer::SetVPad(pad); }

void CGUIOptionPanel::Draw()
{
    DrawBackground();
    // A title colour of 0 means no band, so black cannot be used as one.
    if (m_titleColour != 0 && !m_children->empty() && m_titleRow) {
        const int r = m_roundRadius;
        const int bottom = m_titleRow->GetBounds().bottom;
        // Two overlapping fills leave a notch at the top right. With r = 4, bounds (0, 0, 100, 60)
        // and bottom 20, this one covers (0, 2, 100, 20) and the next (0, 0, 96, 20), leaving x 96
        // to 100 in the top two rows.
        FillRectWithColour(CBigRect(m_bounds.left, m_bounds.top + r / 2, m_bounds.right, bottom), m_titleColour);
        if (m_diagonalCorners)
            FillRectWithColour(CBigRect(m_bounds.left, m_bounds.top, m_bounds.right - r, bottom), m_titleColour);
        FillRectWithColour(CBigRect(m_bounds.left, bottom, m_bounds.right, bottom + 1), 0x000000);
    }
    const bool attached = IsAttached();
    for (CGUIElement* child : *m_children) {
        // In an attached panel, children that are hidden or detached are skipped; a panel that is
        // not attached draws all of them. The dirty mark is cleared either way.
        if (!attached || (child->IsVisible() && child->IsAttached()))
            child->Draw();
        child->SetDirty(false);
    }
    CGUIElement::SetDirty(false);
}
