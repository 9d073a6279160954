/*
 * Runs a container that keeps its children in one or more groups, m_children pointing at the group
 * in use, and paints the background under them. ACTION elements of the layout description open
 * groups and record bindings. A bus message or user output then picks a group through
 * SelectGroupForMessage and ShowGroup, which swaps m_children and posts kChildHasChanged; when
 * that comes back, the group is attached and laid out. Until then drawing is held back and
 * m_wholeDrawOwed remembers it. Changes of size set m_layoutDirty and are measured when next asked
 * for. With m_animate set, Run slides m_slideRect to its target first.
 */
#include "gui/gui_layout_container.h"

#include "bus/userio_message_data.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace {

void SetForeground(uint32_t colour)
{
    RGBColor c;
    IntToRGBColor(&c, colour);
    SetForeColor(c);
}

// Inside the class a member function of the same name hides this one, so DrawBackgroundRect has to
// call it with a leading ::.
void SetBackground(uint32_t colour)
{
    RGBColor c;
    IntToRGBColor(&c, colour);
    SetBackColor(c);
}

// Splits a comma-separated attribute value (spaces around items dropped).
std::vector<std::u16string> SplitList(const char16_t* value)
{
    std::vector<std::u16string> items;
    std::u16string_view text(value ? value : u"");
    size_t start = 0;
    // The test is <= so that an empty last item counts: "a, b," gives "a", "b" and "". A null or
    // empty value gives one empty item, so callers can rely on a list of at least one.
    while (start <= text.size()) {
        size_t end = text.find(u',', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        std::u16string_view item = text.substr(start, end - start);
        while (!item.empty() && item.front() == u' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == u' ')
            item.remove_suffix(1);
        items.emplace_back(item);
        start = end + 1;
    }
    return items;
}

// Null means the child has no task of its own; Attach and Detach then skip starting or stopping
// it.
CTask* AsTask(CGUIElement* element) { return element->IsTaskElement() ? dynamic_cast<CTask*>(element) : nullptr; }

bool SameRect(const CBigRect& a, const CBigRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Colours beyond kGradientMaxColours are dropped, as the arrays of GUIGradient are fixed. The
// colours are kept as signed numbers with the same bits, and the drawing code casts them back.
GUIGradient FromColorGradient(const ColorGradient& g)
{
    GUIGradient out;
    out.count = std::min<int32_t>(g.count, kGradientMaxColours);
    for (int i = 0; i < out.count; ++i) {
        out.colours[i] = int32_t(g.colours[i]);
        out.positions[i] = int32_t(g.stops[i]);
    }
    return out;
}

}  // namespace

// Horizontal and vertical words share one set of codes, so the same function serves halign and
// valign. A null, unknown or lower-case word gives 3.
int AlignmentFromWord(const char16_t* word)
{
    const std::u16string_view w(word ? word : u"");
    if (w == u"LEFT" || w == u"TOP")
        return 0;
    if (w == u"RIGHT" || w == u"BOTTOM")
        return 1;
    if (w == u"CENTER")
        return 2;
    return 3;
}

CGUILayoutContainer::CGUILayoutContainer(int halign, int valign)
    : m_halign(halign), m_valign(valign), m_backgroundColour(CColorManager::GetColor(0))
{
    m_resizableH = m_resizableV = true;
    m_forward[kFwdHide] = m_forward[kFwdShow] = m_forward[kFwdIsVisible] = m_forward[kFwdSetVisible] = false;
    // Without this registration the container would not get its own kChildHasChanged back,
    // m_relayoutPosted would stay set after the first post, and Draw would go on putting its work
    // off.
    RegisterForAppMessage(kChildHasChanged, this);
    m_registeredMessages.push_back(kChildHasChanged);
}

CGUILayoutContainer::~CGUILayoutContainer()
{
    // The task and the messages are ended before the children go, because Run and OnMessage both
    // work on m_children.
    if (IsRunning())
        CTask::Stop(false);
    for (int32_t id : m_registeredMessages)
        UnregisterFromAppMessage(id, this);
    m_bindings.clear();
    // Children are owned: each is deleted once, whichever lists hold it.
    std::vector<CGUIElement*> all;
    std::unordered_set<CGUIElement*> seen;
    auto collect = [&](std::vector<CGUIElement*>& list) {
        for (CGUIElement* child : list)
            if (seen.insert(child).second)
                all.push_back(child);
        list.clear();
    };
    // The lists overlap: the first group is normally m_ownList itself, and m_children is either
    // one of the groups or a list that AddGroup has not entered yet. That is why all three sources
    // are gone through and the set drops the repeats.
    for (std::vector<CGUIElement*>* group : m_groups)
        collect(*group);
    collect(*m_children);
    collect(m_ownList);
    m_captured = m_dragTarget = nullptr;
    for (CGUIElement* child : all) {
        child->RemoveOwner(this);
        delete child;
    }
}

// Lets go of the children of all groups, and of those inside nested containers, without deleting
// them as the destructor does. Whoever still needs them must hold its own pointers.
void CGUILayoutContainer::RemoveAllChildren()
{
    std::unordered_set<CGUIElement*> seen;
    auto release = [&](std::vector<CGUIElement*>& list) {
        for (CGUIElement* child : list) {
            if (!seen.insert(child).second)
                continue;
            child->RemoveOwner(this);
            if (CGUILayoutContainer* layout = child->AsLayoutContainer())
                layout->RemoveAllChildren();
        }
        list.clear();
    };
    release(*m_children);
    for (std::vector<CGUIElement*>* group : m_groups)
        release(*group);
    m_ownList.clear();
    m_groups.clear();
    // This frees lists that m_children may still point at, so m_children goes back to m_ownList
    // before anything reads it again.
    m_groupStore.clear();
    m_children = &m_ownList;
    m_captured = m_dragTarget = nullptr;
    m_groupCount = 0;
    m_currentGroup = -1;
    m_groupOpen = false;
    for (const Binding& binding : m_bindings) {
        // With an output binding present, triggers may be output states such as 0 or 1 and not
        // message ids, so nothing is unregistered here. The ids then stay in m_registeredMessages
        // until the destructor unregisters them.
        if (binding.key == 0 && !m_hasOutputBinding) {
            UnregisterFromAppMessage(binding.trigger, this);
            m_registeredMessages.erase(
                std::remove(m_registeredMessages.begin(), m_registeredMessages.end(), binding.trigger),
                m_registeredMessages.end());
        }
    }
    m_bindings.clear();
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetHGap(int gap)
{
    m_hgap = gap;
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetVGap(int gap)
{
    m_vgap = gap;
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetHPad(int pad)
{
    // m_hpad includes the border, so the order of the two settings does not matter: pad 4 then
    // border 2, or border 2 then pad 4, both end at 6. A negative border width counts as none.
    m_hpad = pad + std::max(m_borderWidth, 0);
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetVPad(int pad)
{
    m_vpad = pad + std::max(m_borderWidth, 0);
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetPadding(int h, int v)
{
    SetHPad(h);
    SetVPad(v);
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetGaps(int h, int v)
{
    m_hgap = h;
    m_vgap = v;
    m_layoutDirty = true;
}

void CGUILayoutContainer::InvalidateLayout(bool dirty)
{
    m_layoutDirty = dirty;
    // A pass coming from above while this container's own message is still under way takes the
    // place of that message's pass. The flag lets Draw work again, the waiting group is attached
    // now, and OnMessage later sees the flag and skips its Relayout. Only containers in the group
    // in use are told.
    if (m_relayoutPosted && !m_laidOutSincePost) {
        m_laidOutSincePost = true;
        if (m_reattachPending)
            Attach(nullptr);
    }
    for (CGUIElement* child : *m_children)
        if (CGUILayoutContainer* layout = child->AsLayoutContainer())
            layout->InvalidateLayout(dirty);
}

// Returns true only when a drawing was made, here or in the parent the call was passed to. With
// resize, a changed size climbs from parent to parent, since the outer containers have to share
// out the space anew. Off the GUI thread the call becomes a posted request and returns false.
bool CGUILayoutContainer::Relayout(bool resize)
{
    if (!IsGUIThread()) {
        RequestLayout(resize);
        return false;
    }
    // ShowGroup detaches the container before a slide, so m_attached alone would stop the slide
    // from being drawn.
    const bool attached = m_attached || m_animating;
    if (resize) {
        // A slide alters the height at each step, so it counts as a change and goes up to the
        // parent without measuring.
        bool changed = m_animating;
        if (!m_animating) {
            // The old size must be read before GetLayoutWidth measures again below. Read later,
            // old and new would match, and the parent would not hear of a change.
            const int32_t width = GetPreferredWidth(), height = GetPreferredHeight();
            InvalidateLayout(true);
            changed = width != GetLayoutWidth() || height != GetLayoutHeight();
        }
        if (changed) {
            if (m_parent)
                return m_parent->Relayout(true);
            if (!m_owners.empty())
                m_owners.front()->Relayout(true);
        }
        if (m_bounds.Width() < 1 || m_bounds.Height() < 1 || !attached)
            return false;
        SetSize(m_bounds.Width(), m_bounds.Height());
        if (attached && m_visible && ((m_bounds.top != 0 && m_bounds.left != 0) || !m_parent)) {
            BeginWindowDrawing();
            // The parent's background now covers the whole place: every child draws whole.
            DrawParentBackground(nullptr);
            m_wholeDrawOwed = true;
            Draw();
            AfterDraw();
            EndWindowDrawing();
            return true;
        }
        return false;
    }
    // A container without a background of its own can't cover its old pixels, so the request
    // climbs to the nearest parent that has one.
    if (m_hasBackground && attached && m_visible) {
        BeginWindowDrawing();
        Draw();
        AfterDraw();
        EndWindowDrawing();
        return true;
    }
    return m_parent ? m_parent->Relayout(false) : false;
}

// A container that doesn't run as a task reports success without starting anything. StartAnimation
// starts the task for the length of a slide, and Run stops it again.
bool CGUILayoutContainer::StartTask() { return m_runsAsTask ? CTask::Start() : true; }

// Goes down through nested containers to the innermost element under the point; at each level the
// first visible hit in list order decides. A container with kFwdElementAt off answers for itself
// and hides its children. Once a nested container is hit, its answer stands, even null for a point
// in a gap between its children.
CGUIElement* CGUILayoutContainer::ChildElementAt(const GUIPoint* point)
{
    if (!m_forward[kFwdElementAt])
        return this;
    for (CGUIElement* child : *m_children) {
        if (!child->HitTest(point) || !child->IsVisible())
            continue;
        if (CGUILayoutContainer* layout = child->AsLayoutContainer())
            return layout->ChildElementAt(point);
        CGUIElement* element = child->ElementAt(point);
        return element ? element : child;
    }
    return nullptr;
}

bool CGUILayoutContainer::OnMessage(int32_t id, intptr_t value, void* sender)
{
    switch (id) {
    case kAbsoluteModeA:
    case kRelativeModeA:
    case kAbsoluteModeB:
    case kRelativeModeB:
    case kPlaybackTab:
    case kLibraryTab:
    case kDisplayTab:
        // These messages select their group whatever value they carry. For ids in the default
        // branch the value matters: zero asks for the kDefaultAction group instead.
        SelectGroupForMessage(id, true, 0);
        return false;
    case kChildHasChanged:
        // Each container listens for kChildHasChanged, so the sender tells whose request it is;
        // the others must leave it alone.
        if (sender != static_cast<void*>(this))
            return false;
        // If a parent's pass has already run through InvalidateLayout, attaching and laying out
        // again would be wasted. Otherwise Attach comes first, because Relayout draws only an
        // attached container.
        if (!m_laidOutSincePost) {
            if (m_reattachPending)
                Attach(nullptr);
            Relayout(true);
        }
        m_relayoutPosted = false;
        m_laidOutSincePost = false;
        // A drawing skipped while the pass was pending, and not made up by it, comes with the next tick.
        if (m_wholeDrawOwed)
            CGUIElement::SetDirty(true);
        return true;
    case kUpdateColors:
        ReloadColours();
        return false;
    default:
        SelectGroupForMessage(id, value != 0, 0);
        return false;
    }
}

void CGUILayoutContainer::OnOutput(UserIO_MessageData* record)
{
    if (!record || record->property != m_output.GetProperty())
        return;
    // The output's number serves as the trigger and its deck as the key: value 1 on deck 2 picks
    // the first binding with trigger 1 and key 2, or with key -1, which fits any deck.
    SelectGroupForMessage(record->GetInt(), true, record->deck);
}

int32_t CGUILayoutContainer::GetPreferredWidth()
{
    const int32_t measured = m_measureFlag ? m_measured[0] : m_measured[2];
    // A resizable container may shrink to what was measured, while a fixed one keeps at least its
    // present width. With 80 measured and bounds 100 wide, the first gives 80 and the second 100,
    // unless m_shrinkwrap or m_visibleOnly is set.
    if (m_resizableH || m_shrinkwrap || m_visibleOnly)
        return measured;
    return std::max(measured, m_bounds.Width());
}

int32_t CGUILayoutContainer::GetPreferredHeight()
{
    const int32_t measured = m_measureFlag ? m_measured[3] : m_measured[1];
    if (m_resizableV || m_shrinkwrap || m_visibleOnly)
        return measured;
    return std::max(measured, m_bounds.Height());
}

void CGUILayoutContainer::FillBackground(const CBigRect& r, int radius, bool round, bool flatStrips,
                                         const CBigRect& flatBounds)
{
    SetForeground(m_backgroundColour);
    // The first style that applies wins, in the order round, gradient, stripe, plain. A round
    // container with a gradient is therefore filled with stripes or the plain colour, not with the
    // gradient.
    if (round) {
        if (m_hasStripe)
            DrawStripes(r, m_stripeColourA, m_stripeColourB, m_stripeHeightA, m_stripeHeightB, radius * 2, nullptr);
        else
            FillRoundRectangle(r, radius * 2, radius * 2);
        if (flatStrips) {
            // The strip paints over two rounded corners to make that side square. At the bottom
            // its upper edge is kept below the rounded top: for bounds 0 to 12 and radius 8 it
            // starts at max(4, 8) = 8, so the top corners stay round.
            SetForeground(m_backgroundColour);
            if (m_flatOnTop)
                PaintRectangle(CBigRect(flatBounds.left, flatBounds.top, flatBounds.right, flatBounds.top + radius));
            else if (m_flatOnBottom)
                PaintRectangle(CBigRect(flatBounds.left, std::max(flatBounds.bottom - radius, flatBounds.top + radius),
                                        flatBounds.right, flatBounds.bottom));
        }
    } else if (m_hasGradient && m_gradient.count > 0) {
        uint32_t colours[kGradientMaxColours];
        int stops[kGradientMaxColours];
        const int count = std::min<int>(m_gradient.count, kGradientMaxColours);
        for (int i = 0; i < count; ++i) {
            colours[i] = uint32_t(m_gradient.colours[i]);
            stops[i] = m_gradient.positions[i];
        }
        DrawGradient(r, colours, count, stops, true, nullptr);
    } else if (m_hasStripe) {
        DrawStripes(r, m_stripeColourA, m_stripeColourB, m_stripeHeightA, m_stripeHeightB, 0, nullptr);
    } else {
        PaintRectangle(r);
    }
    SetForeground(m_backgroundColour);
    if (m_diagonalCorners)
        SquareDiagonalCorners(r, m_backgroundColour, m_hasStripe);
}

// Paints squares over the top left and bottom right corners and leaves the other two round. For a
// rectangle 0,0 to 100,40 with radius 8 these are 0,0 to 8,8 and 92,32 to 100,40.
void CGUILayoutContainer::SquareDiagonalCorners(const CBigRect& r, uint32_t colour, bool withStripes)
{
    const int radius = m_roundRadius;
    const CBigRect corners[2] = {CBigRect(r.left, r.top, r.left + radius, r.top + radius),
                                 CBigRect(r.right - radius, r.bottom - radius, r.right, r.bottom)};
    for (const CBigRect& corner : corners) {
        if (withStripes) {
            DrawStripes(corner, m_stripeColourA, m_stripeColourB, m_stripeHeightA, m_stripeHeightB, 0, &r);
        } else {
            SetForeground(colour);
            PaintRectangle(corner);
        }
    }
}

void CGUILayoutContainer::DrawBackground()
{
    if (!m_hasBackground)
        return;
    // During a slide the background follows the moving rectangle, while m_bounds may already
    // describe another place.
    const CBigRect r = m_animating ? m_slideRect : m_bounds;
    const int radius = m_roundRadius;
    const bool round = m_round || m_diagonalCorners;
    if (m_borderWidth < 1) {
        FillBackground(r, radius, round, true, m_bounds);
        return;
    }
    SetForeground(m_borderColour);
    if (round)
        FillRoundRectangle(r, radius * 2, radius * 2);
    else
        PaintRectangle(r);
    if (m_diagonalCorners)
        SquareDiagonalCorners(r, m_borderColour, false);
    SetForeground(m_borderColour);
    if (m_flatOnTop)
        PaintRectangle(CBigRect(r.left, r.top, r.right, r.top + radius));
    else if (m_flatOnBottom)
        PaintRectangle(CBigRect(r.left, std::max(r.bottom - radius, r.top + radius), r.right, r.bottom));
    // The border is what remains visible of the full rectangle painted above. With width 2, a
    // rectangle from 0 to 100 is filled again from 2 to 98. If the border leaves no room inside,
    // the whole rectangle keeps the border colour.
    const int w = m_borderWidth;
    const CBigRect inner(r.left + w, r.top + w, r.right - w, r.bottom - w);
    if (!inner.IsEmpty())
        FillBackground(inner, radius, round, true, inner);
}

// Paints what lies under one part of the container, which DrawChanged needs before it redraws a
// child that doesn't cover its place. Null means the whole bounds. Without a background of its own
// the container leaves this to its parent.
void CGUILayoutContainer::DrawBackgroundRect(const CBigRect* rect)
{
    const CBigRect area = rect ? *rect : m_bounds;
    if (!m_hasBackground) {
        DrawParentBackground(&area);
        return;
    }
    SetForeground(m_backgroundColour);
    ::SetBackground(m_backgroundColour);
    if (m_round && !m_hasStripe) {
        CBigRect inside;
        if (area.Intersect(m_bounds, &inside))
            PaintRectangle(inside);
    } else if (m_hasGradient && m_gradient.count > 0) {
        uint32_t colours[kGradientMaxColours];
        int stops[kGradientMaxColours];
        const int count = std::min<int>(m_gradient.count, kGradientMaxColours);
        for (int i = 0; i < count; ++i) {
            colours[i] = uint32_t(m_gradient.colours[i]);
            stops[i] = m_gradient.positions[i];
        }
        // The gradient is spread over the whole bounds and the area handed over separately. Spread
        // over the area alone, the colours would start afresh inside a child's place and show as a
        // patch.
        DrawGradient(m_bounds, colours, count, stops, true, &area);
    } else if (m_hasStripe) {
        const int w = std::max(m_borderWidth, 0);
        // The same inset rectangle as in DrawBackground, so that the repainted stripes meet those
        // around them.
        const CBigRect anchor(m_bounds.left + w, m_bounds.top + w, m_bounds.right - w, m_bounds.bottom - w);
        CBigRect inside;
        if (area.Intersect(anchor, &inside))
            DrawStripes(inside, m_stripeColourA, m_stripeColourB, m_stripeHeightA, m_stripeHeightB, 0, &anchor);
    } else {
        PaintRectangle(area);
    }
}

void CGUILayoutContainer::Draw()
{
    // The children may still have the places and sizes of the group shown before, so nothing is
    // drawn until the layout has run. The debt makes the next drawing a whole one.
    if (m_relayoutPosted && !m_laidOutSincePost) {
        m_wholeDrawOwed = true;
        return;
    }
    if (m_animating)
        PushClipRect(&m_slideRect);
    DrawBackground();
    const bool attached = IsAttached();
    // Children that copy their own pixels (a scrolling waveform) draw whole when what lies under them
    // may have been painted over.
    const bool full = m_fullDraw || m_needsFullDrawing || m_hasBackground || m_wholeDrawOwed;
    // Cleared only after full has been worked out from it; the other way round, the owed drawing
    // would be lost.
    m_wholeDrawOwed = false;
    for (CGUIElement* child : *m_children) {
        // An attached container draws only children that are visible and attached themselves. One
        // that is not attached draws all of them, as while sliding after ShowGroup has detached
        // it.
        if (m_takesUpSpace && ((child->IsVisible() && child->IsAttached()) || !attached)) {
            // A child that paints its whole place may copy only what changed when it is not drawn
            // whole; a whole drawing of the container cannot vouch for what its place shows (a slide,
            // an overlapping sibling), so such a child is always drawn whole here.
            const bool whole = full || child->CoversBounds();
            if (whole)
                child->SetFullDraw(true);
            child->Draw();
            if (whole)
                child->SetFullDraw(false);
        }
        // Children that were skipped are cleared as well, so they don't cause another drawing at
        // the next tick.
        child->SetDirty(false);
    }
    if (m_animating)
        PushClipRect(nullptr);
    m_drawn = true;
    CGUIElement::SetDirty(false);
}

void CGUILayoutContainer::DrawChanged()
{
    if (m_relayoutPosted && !m_laidOutSincePost) {
        m_wholeDrawOwed = true;
        return;
    }
    // In these cases what the screen shows can't be relied on as a base for partial drawing, so
    // everything is drawn. CGUIElement::IsDirty is named outright to ask for the container's own
    // flag and not that of its children.
    if (!m_drawn || m_animating || m_fullDraw || m_needsFullDrawing || m_wholeDrawOwed || CGUIElement::IsDirty()) {
        Draw();
        return;
    }
    const bool attached = IsAttached();
    // The areas redrawn so far: a later child (drawn on top) that overlaps one is drawn again.
    std::vector<CBigRect> redrawn;
    for (CGUIElement* child : *m_children) {
        if (!m_takesUpSpace || !((child->IsVisible() && child->IsAttached()) || !attached)) {
            child->SetDirty(false);
            continue;
        }
        const CBigRect bounds = child->GetBounds();
        CBigRect common;
        bool overlapped = false;
        for (const CBigRect& area : redrawn)
            overlapped = overlapped || area.Intersect(bounds, &common);
        CGUILayoutContainer* layout = child->AsLayoutContainer();
        if (layout && !overlapped && !layout->CGUIElement::IsDirty() && layout->IsAnyChildDirty()) {
            // Only parts of the inner container changed, and nothing was drawn over it: it redraws
            // those itself.
            layout->DrawChanged();
            // The whole place is noted although only parts of it were redrawn, so a later sibling
            // overlapping it may be drawn once too often but is not left painted over.
            redrawn.push_back(bounds);
            continue;
        }
        const bool dirty = child->IsDirty();
        if (!dirty && !overlapped)
            continue;
        const bool covers = dirty && child->CoversBounds();
        if (dirty && !covers) {
            // What lies under the child, as a drawing of the whole window would have painted it.
            DrawBackgroundRect(&bounds);
        }
        // A dirty child that paints its whole place, where nothing was drawn this time, still shows
        // its last drawing there: it is not asked to draw whole.
        const bool whole = !covers || overlapped;
        if (whole)
            child->SetFullDraw(true);
        child->Draw();
        if (whole)
            child->SetFullDraw(false);
        child->SetDirty(false);
        redrawn.push_back(bounds);
    }
    CGUIElement::SetDirty(false);
}

void CGUILayoutContainer::Update()
{
    if (m_animating)
        return;
    for (CGUIElement* child : *m_children)
        child->Update();
}

bool CGUILayoutContainer::CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    for (CGUIElement* child : *m_children)
        if (child->HitTest(point) && child->IsVisible() && child->CanAcceptDrop(drag, point))
            return true;
    return false;
}

// Uses the same tests in the same order as CanAcceptDrop, so a target is looked for in the child
// that accepted. A child that refuses the drop doesn't block a sibling under the same point.
CGUIElement* CGUILayoutContainer::DropTargetAt(CGUIDragonDrop* drag, const GUIPoint* point)
{
    for (CGUIElement* child : *m_children)
        if (child->HitTest(point) && child->IsVisible() && child->CanAcceptDrop(drag, point))
            return child->DropTargetAt(drag, point);
    return nullptr;
}

void CGUILayoutContainer::Detach(CGUILayoutContainer* parent)
{
    // A group still waiting to be attached must not come back when the posted message arrives
    // after this.
    m_reattachPending = false;
    // FinishAnimation may swap the group and attach it, so it has to run before the base class
    // detaches. Afterwards it would undo the detaching.
    if (m_animating)
        FinishAnimation();
    CGUIElement::Detach(parent);
    // If the base class leaves the container attached, its children and their tasks carry on as
    // they are.
    if (m_attached)
        return;
    for (CGUIElement* child : *m_children) {
        // A child's task stops before the child is detached, and Attach starts it only after
        // attaching, so the task is not running on a detached child on purpose.
        if (CTask* task = AsTask(child))
            task->Stop(false);
        child->Detach(this);
    }
    m_drawn = false;
}

void CGUILayoutContainer::Attach(CGUILayoutContainer* parent)
{
    m_reattachPending = false;
    CGUIElement::Attach(parent);
    for (CGUIElement* child : *m_children) {
        child->Attach(this);
        if (CTask* task = AsTask(child))
            task->Start();
    }
}

CGUIElement* CGUILayoutContainer::ElementAt(const GUIPoint* point)
{
    return m_forward[kFwdElementAt] ? ChildAt(point) : this;
}

void CGUILayoutContainer::MoveTo(int32_t x, int32_t y)
{
    // The offset has to be taken before the base class changes m_bounds. Moving from left 10 to 30
    // gives 20, and a child at 15 goes to 35. A container that is not resizable places its
    // children anew through SetSize instead.
    const int dx = x - m_bounds.left, dy = y - m_bounds.top;
    CGUIElement::MoveTo(x, y);
    m_drawn = false;
    if (IsResizable()) {
        for (CGUIElement* child : *m_children) {
            const CBigRect b = child->GetBounds();
            child->MoveTo(b.left + dx, b.top + dy);
        }
    } else {
        SetSize(m_bounds.Width(), m_bounds.Height());
    }
}

void CGUILayoutContainer::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // A width or height below 1 means no size was given yet, so it does not count as a change.
    const bool widthSame = m_bounds.Width() < 1 || m_bounds.Width() == width;
    const bool heightSame = m_bounds.Height() < 1 || m_bounds.Height() == height;
    // Moved or resized after it was drawn: the next frame draws it whole, over the background under it
    // (what it leaves uncovered is the parent's, laid out in the same pass).
    if (m_drawn && m_attached && (!widthSame || !heightSame || x != m_bounds.left || y != m_bounds.top)) {
        m_drawn = false;
        CGUIElement::SetDirty(true);
    }
    m_placed = true;
    m_bounds.Set(x, y, x + width, y + height);
    ResizeOffscreen();
    SetSize(width, height);
}

int32_t CGUILayoutContainer::GetLayoutWidth()
{
    if (m_layoutDirty)
        Measure();
    return GetPreferredWidth();
}

int32_t CGUILayoutContainer::GetLayoutHeight()
{
    if (m_layoutDirty)
        Measure();
    // During a slide the parent is given the height of the moving rectangle, so the elements
    // around it make room step by step. The width has no such case, as a slide moves only the top
    // and bottom edges.
    return m_animating ? m_slideRect.Height() : GetPreferredHeight();
}

void CGUILayoutContainer::SetResizable(bool resizable)
{
    CGUIElement::SetResizable(resizable);
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetResizableHV(bool horizontal, bool vertical)
{
    CGUIElement::SetResizableHV(horizontal, vertical);
    m_layoutDirty = true;
}

// From here until a layout pass has run, Draw and DrawChanged only note that a drawing is owed,
// and RequestLayout posts no second message.
void CGUILayoutContainer::PostChildHasChanged(bool resize)
{
    PostAppMessage(kChildHasChanged, resize ? 1 : 0, static_cast<void*>(this));
    m_relayoutPosted = true;
    m_laidOutSincePost = false;
}

void CGUILayoutContainer::RequestLayout(bool resize)
{
    if (!m_relayoutPosted)
        PostChildHasChanged(resize);
}

void CGUILayoutContainer::BeginChildElement(const char16_t* tag, int count, const char16_t* const* names,
                                            const char16_t* const* values)
{
    if (!tag || std::u16string_view(tag) != u"ACTION")
        return;
    // The first ACTION takes the list already in use, so children added before it belong to group
    // 0. Each later one gets a list of its own, held in m_groupStore so that its address stays the
    // same while the vector grows.
    if (m_groupCount > 0) {
        m_groupStore.push_back(std::make_unique<std::vector<CGUIElement*>>());
        m_children = m_groupStore.back().get();
        m_groupOpen = false;
    }
    bool hasOutput = false;
    const char16_t* state = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!names[i])
            continue;
        const std::u16string_view name(names[i]);
        if (name == u"id") {
            for (const std::u16string& item : SplitList(values[i])) {
                const int32_t id = MessageIdFromName(item.c_str());
                // m_groupCount is the index this group will get when AddGroup enters it at the end
                // tag. An id list such as "A, B" makes two bindings to that one group, while each
                // id is registered with the bus only once.
                m_bindings.push_back(Binding{id, m_groupCount, 0, 0});
                if (std::find(m_registeredMessages.begin(), m_registeredMessages.end(), id) ==
                    m_registeredMessages.end()) {
                    RegisterForAppMessage(id, this);
                    m_registeredMessages.push_back(id);
                }
            }
        } else if (name == u"userio_output") {
            hasOutput = true;
        } else if (name == u"state") {
            state = values[i];
        }
    }
    if (hasOutput) {
        m_output.SetOutputAttributes(count, names, values);
        // The state "off" becomes 0, "on" becomes 1, and anything else is read as a number.
        // Without a state the trigger stays -1 and no binding is made; the same goes for numbers
        // above 9.
        int trigger = -1;
        const std::u16string_view s(state ? state : u"");
        if (s == u"off")
            trigger = 0;
        else if (s == u"on")
            trigger = 1;
        else if (!s.empty())
            trigger = AttributeToInt(state);
        if (trigger >= 0 && trigger <= 9) {
            m_bindings.push_back(Binding{trigger, m_groupCount, m_output.GetDeckIndex(), m_output.GetProperty()});
            m_hasOutputBinding = true;
        }
    }
}

void CGUILayoutContainer::EndChildElement(const char16_t* tag)
{
    if (tag && std::u16string_view(tag) == u"ACTION")
        AddGroup();
}

void CGUILayoutContainer::AddGroup()
{
    // m_groupOpen says that the list in use is already entered. A second call without a new ACTION
    // in between would otherwise add the same list twice.
    if (m_groupOpen)
        return;
    m_groups.push_back(m_children);
    m_groupCount = int32_t(m_groups.size());
    // The group added last is the current one until a message or output picks another.
    m_currentGroup = m_groupCount - 1;
    m_groupOpen = true;
    m_layoutDirty = true;
}

void CGUILayoutContainer::ShowGroup(int index)
{
    if (index < 0 || index >= m_groupCount || index == m_currentGroup)
        return;
    if (m_attached) {
        // Detach walks m_children, so it must run while that still points at the old group, or the
        // old children would stay attached and their tasks would keep running.
        if (!m_animating && !m_reattachPending)
            Detach(nullptr);
        m_children = m_groups[size_t(index)];
        m_currentGroup = index;
        // Set after Detach, which clears it. The new group is attached when the layout pass comes;
        // with m_animate set, FinishAnimation does that instead.
        if (!m_animate)
            m_reattachPending = true;
    } else {
        m_children = m_groups[size_t(index)];
        m_currentGroup = index;
    }
    m_layoutDirty = true;
    if (!m_relayoutPosted)
        PostChildHasChanged(true);
}

// Shows the group of the first binding that fits trigger and key, and slides there if m_animate is
// set. With flag false it looks for kDefaultAction: if a message is bound to group 1 and
// kDefaultAction to group 0, value 1 shows group 1 and value 0 goes back to group 0. Without a
// fitting binding nothing changes.
void CGUILayoutContainer::SelectGroupForMessage(int32_t trigger, bool flag, int32_t key)
{
    const int32_t wanted = flag ? trigger : int32_t(kDefaultAction);
    const Binding* found = nullptr;
    for (const Binding& binding : m_bindings)
        if (binding.trigger == wanted && (binding.key == key || binding.key == -1)) {
            found = &binding;
            break;
        }
    if (!found)
        return;
    const int32_t group = found->group;
    const int32_t remembered = m_currentGroup;
    CBigRect shown;
    if (m_animate && (m_attached || m_animating)) {
        // A slide cut short goes on from where its rectangle stands now, so the container doesn't
        // jump. The rectangle must be copied before FinishAnimation moves it to the target.
        shown = m_animating ? m_slideRect : m_bounds;
        if (m_animating)
            FinishAnimation();
        // Set after FinishAnimation, which clears it.
        m_slidePending = true;
    }
    ShowGroup(group);
    if (m_animate && m_slidePending) {
        Measure();
        // A group with items is shown at once and slides with its own content. For an empty one
        // the former group is put back, so that its content stays in view while the container
        // closes; FinishAnimation then swaps in the empty group named by m_slideGroup.
        if (m_itemCount != 0) {
            m_slideGroup = -1;
        } else if (remembered >= 0 && remembered < m_groupCount) {
            m_currentGroup = remembered;
            m_children = m_groups[size_t(remembered)];
            m_slideGroup = group;
        }
        StartAnimation(shown, m_bounds);
    }
}

void CGUILayoutContainer::StartAnimation(const CBigRect& from, const CBigRect& to)
{
    m_animating = true;
    m_slideRect = from;
    m_slideTarget = to;
    if (!IsRunning())
        CTask::Start();
    // The longer way of the two edges counts: if the top stays at 100 and the bottom goes from 300
    // to 400, the distance is 100.
    m_slideDistance = std::max(std::abs(from.top - to.top), std::abs(from.bottom - to.bottom));
    CGUIElement::SetDirty(false);
    Relayout(true);
    // The clock starts after the first layout and drawing, so a slow one does not eat into the
    // slide's time.
    m_slideStart = GetMilliseconds();
}

void CGUILayoutContainer::FinishAnimation()
{
    m_slideRect = m_slideTarget;
    // -1 means the group in use is already the final one. Otherwise the former group was shown
    // only for the slide and gives way now.
    if (m_slideGroup != -1 && m_slideGroup < m_groupCount) {
        m_currentGroup = m_slideGroup;
        m_children = m_groups[size_t(m_slideGroup)];
        m_layoutDirty = true;
    }
    m_slideGroup = -1;
    // The request is copied and both flags cleared before Attach runs, so that the children are
    // attached to a container that no longer counts as sliding.
    const bool pending = m_slidePending;
    m_slidePending = false;
    m_animating = false;
    if (pending)
        Attach(nullptr);
}

// While sliding, each tick moves the rectangle, and the tick that finds it at its target ends the
// slide. The tick after that goes on to the drawing below, and there the task stops if it was
// started only for the slide.
void CGUILayoutContainer::Run()
{
    if (m_animating) {
        if (SameRect(m_slideRect, m_slideTarget)) {
            FinishAnimation();
            return;
        }
        if (m_slideDistance < 1) {
            m_slideRect = m_slideTarget;
            return;
        }
        const int remaining = std::max(std::abs(m_slideRect.top - m_slideTarget.top),
                                       std::abs(m_slideRect.bottom - m_slideTarget.bottom));
        const int64_t elapsed = MillisecondsBetween(m_slideStart, GetMilliseconds());
        // The slide takes 100 ms whatever the tick rate: the step is the way due by now less the
        // way already covered. With a distance of 200, 50 ms gone and 150 remaining, it is 150 +
        // 100 - 200 = 50. At 100 ms it equals what remains. A step of zero or less moves nothing,
        // and approach stops each edge at its target.
        const int64_t step = remaining + int64_t(m_slideDistance) * elapsed / 100 - m_slideDistance;
        auto approach = [step](int& edge, int target) {
            if (step <= 0)
                return;
            if (edge < target)
                edge = int(std::min<int64_t>(edge + step, target));
            else if (edge > target)
                edge = int(std::max<int64_t>(edge - step, target));
        };
        approach(m_slideRect.top, m_slideTarget.top);
        approach(m_slideRect.bottom, m_slideTarget.bottom);
        Relayout(true);
        return;
    }
    SetTimeStamp(GetMilliseconds());
    if (m_visible && m_attached) {
        FlushDrawing();
        BeginWindowDrawing();
        Draw();
        EndWindowDrawing();
        CGUIElement::SetDirty(false);
    }
    if (!m_runsAsTask && IsRunning())
        CTask::Stop(false);
}

float CGUILayoutContainer::GetUrgency(uint32_t now)
{
    // The value grows with the seconds since the last time stamp: 50 ms give 0.04, and it rises
    // above zero after 10 ms. With nothing to draw it is -10.
    if (m_bounds.top != 0 && m_bounds.left != 0 && ((m_visible && CGUIElement::IsDirty()) || m_animating))
        return float(MillisecondsBetween(GetTimeStamp(), now)) / 1000.0f - 0.01f;
    return -10.0f;
}

void CGUILayoutContainer::AddChild(CGUIElement* child)
{
    if (!child)
        return;
    CGUIContainer::AddChild(child);
    child->AddOwner(this);
    m_layoutDirty = true;
}

bool CGUILayoutContainer::InsertChild(CGUIElement* child, CGUIElement* after)
{
    const bool inserted = CGUIContainer::InsertChild(child, after);
    // The container becomes an owner only if the child really went into the list, so that owners
    // and lists agree.
    if (child && inserted)
        child->AddOwner(this);
    m_layoutDirty = true;
    return inserted;
}

void CGUILayoutContainer::RemoveChild(CGUIElement* child)
{
    CGUIContainer::RemoveChild(child);
    // The child may sit in a group that is not in use. Left there, it would come back with that
    // group, and the destructor would delete it.
    for (std::vector<CGUIElement*>* group : m_groups) {
        auto it = std::find(group->begin(), group->end(), child);
        if (it != group->end())
            group->erase(it);
    }
    if (child)
        child->RemoveOwner(this);
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetBackground(uint32_t colour, bool round)
{
    m_backgroundColour = colour;
    m_round = round;
    m_hasBackground = true;
}

void CGUILayoutContainer::SetBorder(uint32_t colour, int width)
{
    // The old border is taken out of the padding before the new one goes in, so repeated calls
    // don't add up: pad 4 with border 2 is 6, and changing the border to 3 gives 7.
    if (m_borderWidth > 0) {
        m_hpad -= m_borderWidth;
        m_vpad -= m_borderWidth;
    }
    m_borderWidth = width;
    if (width > 0) {
        m_hpad += width;
        m_vpad += width;
    }
    m_borderColour = colour;
    CGUIElement::SetDirty(true);
    m_layoutDirty = true;
}

void CGUILayoutContainer::SetGradient(const GUIGradient& gradient)
{
    m_gradient = gradient;
    // The drawing code copies count entries into arrays of kGradientMaxColours, and a negative
    // count must not get through either.
    m_gradient.count = std::clamp<int32_t>(m_gradient.count, 0, kGradientMaxColours);
    m_hasGradient = m_hasBackground = true;
}

void CGUILayoutContainer::SetStripe(uint32_t colourA, int heightA, uint32_t colourB, int heightB)
{
    m_stripeColourA = colourA;
    m_stripeHeightA = heightA;
    m_stripeColourB = colourB;
    m_stripeHeightB = heightB;
    m_hasStripe = m_hasBackground = true;
}

// To be called after the child has its new bounds, with the former ones in before. An unchanged
// place, or a container not yet on the screen, needs nothing.
void CGUILayoutContainer::ChildPlaced(CGUIElement* child, const CBigRect& before)
{
    const CBigRect after = child->GetBounds();
    if (!m_attached || !m_drawn ||
        (after.left == before.left && after.top == before.top && after.right == before.right &&
         after.bottom == before.bottom))
        return;
    child->SetDirty(true);
    // The child's old pixels can be covered only by a background, so each container is marked
    // dirty up to and including the first that has one. Stopping earlier would leave a trace of
    // the child at its old place.
    for (CGUILayoutContainer* layout = this; layout;) {
        layout->CGUIElement::SetDirty(true);
        if (layout->m_hasBackground)
            break;
        CGUIElement* parent = layout->GetParent();
        layout = parent ? parent->AsLayoutContainer() : nullptr;
    }
}

bool CGUILayoutContainer::IsAnyChildDirty()
{
    if (CGUIElement::IsDirty())
        return true;
    if (!m_forward[kFwdIsDirty])
        return false;
    for (CGUIElement* child : *m_children) {
        if (child->IsDirty())
            return true;
        if (CGUILayoutContainer* layout = child->AsLayoutContainer(); layout && layout->IsAnyChildDirty())
            return true;
    }
    return false;
}

bool CGUILayoutContainer::ContainsChild(CGUIElement* child) const
{
    return std::find(m_children->begin(), m_children->end(), child) != m_children->end();
}

// Gives the first binding of the group, so a group with several ids reports only the first of
// them. For an output binding this is the state from 0 to 9, not a message id. A group without
// bindings gives kUnknown.
int32_t CGUILayoutContainer::GetCurrentActionMessage() const
{
    for (const Binding& binding : m_bindings)
        if (binding.group == m_currentGroup)
            return binding.trigger;
    return kUnknown;
}

void CGUILayoutContainer::ClearOldArea(int32_t width, int32_t height)
{
    // Must be called before m_bounds takes the new size, since the old area is read from it. An
    // old size of 0 means nothing was there to clear.
    const int oldWidth = m_bounds.Width(), oldHeight = m_bounds.Height();
    const bool changed = (oldWidth > 0 && oldWidth != width) || (oldHeight > 0 && oldHeight != height);
    if (m_drawn && m_attached && changed) {
        FillRectWithColour(m_bounds, CColorManager::GetColor(0));
        m_drawn = false;
    }
}

void CGUILayoutContainer::RegisterColours()
{
    if (m_colourRegistered)
        return;
    RegisterForAppMessage(kUpdateColors, this);
    m_registeredMessages.push_back(kUpdateColors);
    m_colourRegistered = true;
}

// Only what was found by name in the colour tables has an index of 0 or more and is read again;
// colours written out in the layout keep their value.
void CGUILayoutContainer::ReloadColours()
{
    if (m_backgroundIndex >= 0)
        m_backgroundColour = CColorManager::GetColor(m_backgroundIndex);
    if (m_borderIndex >= 0)
        m_borderColour = CColorManager::GetColor(m_borderIndex);
    if (m_gradientIndex >= 0)
        m_gradient = FromColorGradient(CColorManager::GetGradientAt(m_gradientIndex));
    if (m_stripeIndex >= 0) {
        const ColorStripe s = CColorManager::GetStripe(m_stripeIndex);
        m_stripeColourA = s.values[0];
        m_stripeColourB = s.values[1];
        m_stripeHeightA = int(s.values[2]);
        m_stripeHeightB = int(s.values[3]);
    }
    CGUIElement::SetDirty(true);
}

// Attributes are applied in the order given, after the base class has seen them all. A null name
// is skipped and a null value is read as empty text.
void CGUILayoutContainer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        if (!names[i])
            continue;
        const std::u16string_view name(names[i]);
        const char16_t* value = values[i] ? values[i] : u"";
        if (name == u"halign") {
            m_halign = AlignmentFromWord(value);
        } else if (name == u"valign") {
            m_valign = AlignmentFromWord(value);
        } else if (name == u"hpad") {
            SetHPad(AttributeToInt(value));
        } else if (name == u"vpad") {
            SetVPad(AttributeToInt(value));
        } else if (name == u"hgap") {
            SetHGap(AttributeToInt(value));
        } else if (name == u"vgap") {
            SetVGap(AttributeToInt(value));
        } else if (name == u"background") {
            m_backgroundIndex = CColorManager::FindColor(value);
            if (m_backgroundIndex >= 0)
                RegisterColours();
            m_backgroundColour = CColorManager::ParseColor(value);
            m_hasBackground = true;
        } else if (name == u"stripe") {
            const std::vector<std::u16string> items = SplitList(value);
            // Four or more items are colour, height, colour, height; fewer are taken as the name
            // of a stripe. A named stripe keeps both colours first and then both heights, hence
            // the different order below.
            if (items.size() >= 4) {
                m_stripeColourA = CColorManager::ParseColor(items[0].c_str());
                m_stripeHeightA = AttributeToInt(items[1].c_str());
                m_stripeColourB = CColorManager::ParseColor(items[2].c_str());
                m_stripeHeightB = AttributeToInt(items[3].c_str());
            } else {
                m_stripeIndex = CColorManager::FindStripe(value);
                if (m_stripeIndex >= 0)
                    RegisterColours();
                const ColorStripe s = CColorManager::GetStripeByName(value);
                m_stripeColourA = s.values[0];
                m_stripeColourB = s.values[1];
                m_stripeHeightA = int(s.values[2]);
                m_stripeHeightB = int(s.values[3]);
            }
            m_hasStripe = m_hasBackground = true;
        } else if (name == u"gradient") {
            const std::vector<std::u16string> items = SplitList(value);
            if (items.size() >= 2) {
                m_gradientIndex = -1;
                m_gradient = GUIGradient();
                const int n = std::min<int>(int(items.size()), kGradientMaxColours);
                m_gradient.count = n;
                for (int k = 0; k < n; ++k) {
                    m_gradient.colours[k] = int32_t(CColorManager::ParseColor(items[size_t(k)].c_str()));
                    // Spreads the colours evenly from 0 in whole numbers: three give 0, 50 and
                    // 100, four give 0, 33, 66 and 99. The test for n > 1 keeps the division away
                    // from zero.
                    m_gradient.positions[k] = n > 1 ? k * (100 / (n - 1)) : 0;
                }
            } else {
                m_gradientIndex = CColorManager::FindGradient(value);
                if (m_gradientIndex >= 0)
                    RegisterColours();
                m_gradient = FromColorGradient(CColorManager::GetGradient(value));
            }
            m_hasGradient = m_hasBackground = true;
        } else if (name == u"gradient_spacing") {
            const std::vector<std::u16string> items = SplitList(value);
            const size_t n = std::min<size_t>(items.size(), kGradientMaxColours);
            // Replaces positions only and leaves the number of colours alone. It has to come after
            // the gradient attribute, which sets all positions itself.
            for (size_t k = 0; k < n; ++k)
                m_gradient.positions[k] = AttributeToInt(items[k].c_str());
        } else if (name == u"border") {
            m_borderIndex = CColorManager::FindColor(value);
            if (m_borderIndex >= 0)
                RegisterColours();
            // The width is passed unchanged, so SetBorder takes the same amount out of the padding
            // and puts it back.
            SetBorder(CColorManager::ParseColor(value), m_borderWidth);
        } else if (name == u"round_radius") {
            m_roundRadius = AttributeToInt(value);
        } else if (name == u"round") {
            // Being present is enough; the value is not read. The same holds for the flat, even,
            // shrinkwrap, animate and needs_full_drawing attributes below.
            m_round = true;
        } else if (name == u"flat_on_top") {
            m_flatOnTop = true;
        } else if (name == u"flat_on_bottom") {
            m_flatOnBottom = true;
        } else if (name == u"FENK") {
            m_diagonalCorners = true;
        } else if (name == u"borderwidth") {
            SetBorder(m_borderColour, AttributeToInt(value));
        } else if (name == u"overridechildren") {
            // Clicks and lookups then find the container itself, as ElementAt and ChildElementAt
            // return this.
            m_forward[kFwdElementAt] = false;
        } else if (name == u"overridemidi") {
            m_forward[kFwdFindAssignableAt] = AttributeIsTrue(value);
            if (!AttributeIsTrue(value)) {
                // With a value that is not true, the container offers itself for MIDI assignment
                // in place of its children. The cast matters because a base class of an object
                // with several bases can have another address than the object.
                SendAppMessage(kRegisterGUIMIDIAssignableControl, reinterpret_cast<intptr_t>(this),
                               static_cast<CGUIMIDIAssignableControl*>(this));
                m_midiAssign = true;
            }
        } else if (name == u"even") {
            m_even = true;
        } else if (name == u"shrinkwrap") {
            m_shrinkwrap = true;
        } else if (name == u"animate") {
            m_animate = true;
        } else if (name == u"needs_full_drawing") {
            m_needsFullDrawing = true;
        }
    }
}
