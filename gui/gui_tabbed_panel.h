#pragma once
// The two containers of the set-up screens.
// - CGUITabbedPanel shows one of several pages under a row of tab buttons. A tab is chosen by a click,
//   by Tab / shift-Tab / the arrow keys, or by an application message bound to it ("TAB" elements of
//   the layout). Hidden tabs take no space and are skipped. The panel keeps the size of its largest page.
// - CGUIOptionPanel is one framed group of options: a title band ("TITLE" children) over a body
//   ("BODY" children and everything else).
// Thread: main thread only.

#include "gui/gui_flow_containers.h"

#include <vector>

class CGUIButton;

class CGUITabbedPanel : public CGUIVerticalFlowContainer {
public:
    static constexpr int kMaxTabMessages = 10;

    CGUITabbedPanel(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUITabbedPanel() override;

    void BeginChildElement(const char16_t* tag, int count, const char16_t* const* names,
                           const char16_t* const* values) override;
    // The first child after a TAB element is its tab button; every other child is a page.
    void AddChild(CGUIElement* child) override;
    void SelectTab(int index);
    void HideTab(int32_t message);
    void ShowTab(int32_t message);
    bool OnMessage(int32_t id, intptr_t value, void* sender) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    // The panel takes the keys that switch pages, never typing: with it focused the other shortcuts
    // still work (its tab buttons would otherwise claim the keyboard).
    bool WantsFocus() override { return false; }
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    CGUIElement* ElementAt(const GUIPoint* point) override;
    CGUIElement* ChildElementAt(const GUIPoint* point) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    void RemoveAllChildren() override;

    int GetCurrentTab() const { return m_currentTab; }
    CGUIElement* GetCurrentPage() const { return m_currentPage; }
    int GetTabCount() const { return int(m_tabs.size()); }
    CGUIButton* GetTab(int index) const;
    CGUIHorizontalFlowContainer* GetTabBar() const { return m_tabBar; }

private:
    // The tab bar becomes the first child when the first tab or page arrives (a panel without
    // children reads its layout children; see the layout loader).
    void EnsureTabBar();
    int TabForMessage(int32_t message) const;
    // The next (step 1) or previous (step -1) tab that takes up space, wrapping; -1 when none does.
    int StepTab(int step) const;

    CGUIHorizontalFlowContainer* m_tabBar;
    bool m_tabBarAdded = false;
    CGUIElement* m_currentPage = nullptr;
    std::vector<CGUIElement*> m_pages;
    std::vector<CGUIButton*> m_tabs;
    int m_currentTab = -1;
    int32_t m_tabMessages[kMaxTabMessages];
    int32_t m_pendingMessage;
    bool m_nextIsTab = false;
};

class CGUIOptionPanel : public CGUIGridContainer {
public:
    enum BodyKind { kVerticalBody = 0, kGridBody = 1 };

    CGUIOptionPanel(int count, const char16_t* const* names, const char16_t* const* values);
    // Code construction: rounded, with these colours; the body is a vertical flow (gridBody false), a
    // horizontal flow (rows and columns both 1) or a grid of rows x columns with centred cells.
    CGUIOptionPanel(uint32_t titleColour, uint32_t backgroundColour, bool gridBody, int rows, int columns);
    ~CGUIOptionPanel() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void BeginChildElement(const char16_t* tag, int count, const char16_t* const* names,
                           const char16_t* const* values) override;
    void AddChild(CGUIElement* child) override;
    void RemoveAllChildren() override;
    void Draw() override;
    void SetHAlign(int code) override;
    void SetVAlign(int code) override;
    void SetHGap(int gap) override;
    void SetVGap(int gap) override;
    void SetHPad(int pad) override;
    void SetVPad(int pad) override;

    void SetTitleElement(CGUIElement* element);
    // Cell alignments of a grid body; nothing for other bodies.
    void SetBodyGridAlignment(int horizontal, int vertical);
    CGUIHorizontalFlowContainer* GetTitleRow() const { return m_titleRow; }
    CGUILayoutContainer* GetBody() const { return m_body; }
    uint32_t GetTitleColour() const { return m_titleColour; }

private:
    void BuildParts(CGUILayoutContainer* body);
    // The title row and the body become the two children when the first child arrives.
    void EnsureParts();

    CGUIHorizontalFlowContainer* m_titleRow = nullptr;
    CGUILayoutContainer* m_body = nullptr;
    uint32_t m_titleColour = 0;
    CGUIElement* m_titleElement = nullptr;
    bool m_addingToTitle = false;
    bool m_partsAdded = false;
};
