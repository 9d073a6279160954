#pragma once
// CGUILayoutContainer: the container every panel is built from. It adds alignment, padding and gaps for
// its children; a painted background (colour, gradient, stripes, border, round or partly square
// corners) that it can also repaint behind one child; alternative child lists (groups) switched by
// application messages or controller outputs through "ACTION" tags, optionally with a 100 ms slide; a
// deferred relayout (RequestLayout posts one kChildHasChanged, however often it is called in a frame);
// and ownership of its children. Subclasses supply Measure and SetSize (the layout pass).
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "bus/message_names.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "gui/gui_container.h"

#include <memory>
#include <vector>

constexpr int kGradientMaxColours = 10;

struct GUIGradient {
    int32_t colours[kGradientMaxColours] = {};
    int32_t positions[kGradientMaxColours] = {};
    int32_t count = 0;
    int32_t spare = 0;
};

// Alignment word of "halign"/"valign"/"hgridalign"/"vgridalign": LEFT/TOP 0, RIGHT/BOTTOM 1, CENTER 2,
// anything else 3 (spread or fill).
int AlignmentFromWord(const char16_t* word);

class CGUILayoutContainer : public CGUIContainer, public CMessageReceiver {
public:
    CGUILayoutContainer(int halign = 0, int valign = 0);
    ~CGUILayoutContainer() override;

    virtual void RemoveAllChildren();
    virtual void SetHAlign(int code) { m_halign = code; }
    virtual void SetVAlign(int code) { m_valign = code; }
    virtual void SetHGap(int gap);
    virtual void SetVGap(int gap);
    virtual void SetHPad(int pad);
    virtual void SetVPad(int pad);
    virtual void SetPadding(int h, int v);
    virtual void SetGaps(int h, int v);
    virtual void SetEven(bool even) { m_even = even; }
    virtual void SetShrinkwrap(bool shrinkwrap) { m_shrinkwrap = shrinkwrap; }
    virtual void SetVisibleOnly(bool visibleOnly) { m_visibleOnly = visibleOnly; }
    virtual bool IsVisibleOnly() { return m_visibleOnly; }
    virtual void InvalidateLayout(bool dirty);
    // Lays the container out again (with `resize`, measuring first and passing a size change up) and
    // draws it. Returns: whether it drew.
    virtual bool Relayout(bool resize);
    virtual bool StartTask();
    virtual CGUIElement* ChildElementAt(const GUIPoint* point);
    virtual bool OnMessage(int32_t id, intptr_t value, void* sender);
    virtual void OnOutput(UserIO_MessageData* record);
    virtual void Measure() = 0;
    virtual int32_t GetPreferredWidth();
    virtual int32_t GetPreferredHeight();
    virtual void DrawBackground();
    // Repaints the background behind `rect` (or asks the parent when there is none).
    virtual void DrawBackgroundRect(const CBigRect* rect);

    bool Receive(int message, intptr_t value, void* sender) override { return OnMessage(message, value, sender); }
    CGUILayoutContainer* AsLayoutContainer() override { return this; }
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    bool CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void Detach(CGUILayoutContainer* parent) override;
    void Attach(CGUILayoutContainer* parent) override;
    CGUIElement* ElementAt(const GUIPoint* point) override;
    CGUIElement* DropTargetAt(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool IsDirty() override { return CGUIElement::IsDirty(); }
    bool IsAttached() override { return m_attached || m_animating; }
    void SetSize(int32_t width, int32_t height) override = 0;
    void MoveTo(int32_t x, int32_t y) override;
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void SetLayoutRect(const CBigRect& rect) override { SetBounds(rect.left, rect.top, rect.Width(), rect.Height()); }
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    void SetResizable(bool resizable) override;
    void SetResizableHV(bool horizontal, bool vertical) override;
    bool IsEmpty() override { return m_itemCount == 0; }
    void RequestLayout(bool resize) override;
    void BeginChildElement(const char16_t* tag, int count, const char16_t* const* names,
                           const char16_t* const* values) override;
    void EndChildElement(const char16_t* tag) override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Run() override;
    float GetUrgency(uint32_t now) override;
    // The task may only be started by attaching when it runs as a task (a slide starts it directly).
    bool Start() override { return StartTask(); }
    bool AcceptsMIDITypeWithModifiers(uint32_t kind, uint32_t) override
    {
        return kind == 9 || kind == 11 || kind == 14;
    }
    bool AcceptsModifiers(uint32_t) override { return true; }
    void AddChild(CGUIElement* child) override;
    bool InsertChild(CGUIElement* child, CGUIElement* after) override;
    void RemoveChild(CGUIElement* child) override;

    void SetBackground(uint32_t colour, bool round);
    void SetBorder(uint32_t colour, int width);
    void SetGradient(const GUIGradient& gradient);
    void SetStripe(uint32_t colourA, int heightA, uint32_t colourB, int heightB);
    bool IsAnyChildDirty();
    // A layout pass placed `child` (its bounds were `before`): a child that moved or changed size once
    // on screen is drawn again, and so is this container (the nearest one with a background, which
    // paints the child's old place).
    void ChildPlaced(CGUIElement* child, const CBigRect& before);
    // The frame's drawing: what changed since the last drawing. A container that is dirty itself, was
    // never drawn, slides or asks for full drawing draws whole (Draw); otherwise each dirty child is
    // drawn whole over the background under it, each inner container draws what changed in it, and
    // every later child that overlaps a redrawn one is drawn again on top. The rest keeps its pixels.
    void DrawChanged();
    bool HasItemsOrGroups() const { return m_itemCount > 0 || m_groupCount > 0; }
    bool ContainsChild(CGUIElement* child) const;
    int32_t GetCurrentActionMessage() const;
    void AddGroup();
    void ShowGroup(int index);
    void SelectGroupForMessage(int32_t trigger, bool flag, int32_t key);
    void StartAnimation(const CBigRect& from, const CBigRect& to);
    void FinishAnimation();

    int GetHPad() const { return m_hpad; }
    int GetVPad() const { return m_vpad; }
    int GetHGap() const { return m_hgap; }
    int GetVGap() const { return m_vgap; }
    int GetHAlign() const { return m_halign; }
    int GetVAlign() const { return m_valign; }
    int GetBorderWidth() const { return m_borderWidth; }
    int GetGroupCount() const { return m_groupCount; }
    int GetCurrentGroup() const { return m_currentGroup; }
    int GetItemCount() const { return m_itemCount; }
    const GUIGradient& GetGradient() const { return m_gradient; }
    uint32_t GetBackgroundColour() const { return m_backgroundColour; }
    bool IsAnimating() const { return m_animating; }
    const CBigRect& GetSlideRect() const { return m_slideRect; }
    bool IsRelayoutPosted() const { return m_relayoutPosted; }
    void SetRunsAsTask(bool runsAsTask) { m_runsAsTask = runsAsTask; }
    void SetNeedsFullDrawing(bool full) { m_needsFullDrawing = full; }
    bool IsLayoutDirty() const { return m_layoutDirty; }

protected:
    struct Binding {
        int32_t trigger;
        int32_t group;
        int32_t key;
        int32_t property;
    };
    class OutputReceiver : public CUserOutputMessageReceiver {
    public:
        explicit OutputReceiver(CGUILayoutContainer* owner) : m_owner(owner) {}
        void OnOutput(UserIO_MessageData* record) override { m_owner->OnOutput(record); }

    private:
        CGUILayoutContainer* m_owner;
    };

    // The list the layout pass walks: the current group's when there are groups, else the children.
    std::vector<CGUIElement*>& LayoutList() { return *m_children; }
    void ClearOldArea(int32_t width, int32_t height);
    void RegisterColours();
    void ReloadColours();
    void FillBackground(const CBigRect& r, int radius, bool round, bool flatStrips, const CBigRect& flatBounds);
    void SquareDiagonalCorners(const CBigRect& r, uint32_t colour, bool withStripes);
    void PostChildHasChanged(bool resize);

    int m_hgap = 0, m_vgap = 0, m_hpad = 0, m_vpad = 0;
    int m_halign = 0, m_valign = 0;
    bool m_measureFlag = true;
    uint32_t m_backgroundColour;
    uint32_t m_borderColour = 0;
    int m_backgroundIndex = -1, m_borderIndex = -1;
    GUIGradient m_gradient;
    int m_gradientIndex = -1;
    int m_stripeIndex = -1;
    int m_borderWidth = 0;
    int m_roundRadius = 4;
    bool m_hasBackground = false;
    bool m_hasGradient = false, m_round = false, m_flatOnTop = false, m_flatOnBottom = false;
    bool m_hasStripe = false, m_diagonalCorners = false;
    uint32_t m_stripeColourA = 0, m_stripeColourB = 0;
    int m_stripeHeightA = 0, m_stripeHeightB = 0;
    bool m_needsFullDrawing = false;
    bool m_layoutDirty = false;
    bool m_even = false;
    bool m_shrinkwrap = false;
    // Measured sizes: first-mode width, second-mode height, second-mode width, first-mode height.
    int32_t m_measured[4] = {};
    int32_t m_stretchColumns = 0, m_stretchRows = 0;
    int32_t m_itemCount = 0;
    int32_t m_groupCount = 0;
    bool m_groupOpen = false;
    std::vector<std::vector<CGUIElement*>*> m_groups;
    std::vector<std::unique_ptr<std::vector<CGUIElement*>>> m_groupStore;
    std::vector<Binding> m_bindings;
    bool m_hasOutputBinding = false;
    int32_t m_currentGroup = 0;
    int32_t m_naturalWidth = 0;
    bool m_runsAsTask = false;
    bool m_drawn = false;
    // A drawing was skipped while a layout pass was pending: the place may have been painted over since
    // (a window cleared for a new colour profile), so the next drawing is a whole one.
    bool m_wholeDrawOwed = false;
    bool m_animating = false;
    CBigRect m_slideRect, m_slideTarget;
    uint32_t m_slideStart = 0;
    int32_t m_slideDistance = 0;
    bool m_slidePending = false;
    bool m_animate = false;
    int32_t m_slideGroup = -1;
    bool m_visibleOnly = false;
    bool m_relayoutPosted = false;
    bool m_laidOutSincePost = false;
    bool m_reattachPending = false;
    bool m_colourRegistered = false;
    std::vector<int32_t> m_registeredMessages;
    OutputReceiver m_output{this};
};
