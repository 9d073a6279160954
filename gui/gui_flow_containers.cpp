/*
 * Lays out the children of skinned containers in a row, in a column or in a grid, and lets a row
 * act as a selector driven by messages. Measure adds up the children's layout sizes, counts the
 * stretchable ones and may call SetSize; SetSize stores the new bounds, calls Measure first if the
 * layout is stale, then walks the children with a cursor and places them. Both passes share the
 * m_measured totals, so Measure has to clear m_layoutDirty before it calls SetSize. Alignment
 * codes are 0 for the near edge, 1 for the far edge, 2 for centred and 3 for spread over the room.
 */
#include "gui/gui_flow_containers.h"

#include "bus/message_names.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

// An empty child of zero size counts as an item, but Measure adds neither a size nor a gap for it.
bool IsEmptyZeroWidth(CGUIElement* child) { return child->IsEmpty() && child->GetLayoutWidth() == 0; }
bool IsEmptyZeroHeight(CGUIElement* child) { return child->IsEmpty() && child->GetLayoutHeight() == 0; }

// A child is placed only by its own parent (or when it has none).
bool MayPlace(CGUIElement* child, CGUILayoutContainer* container)
{
    // When this is false the flows skip the placing but still read the child's bounds to move
    // their cursor.
    return child->GetParent() == container || child->GetParent() == nullptr;
}

// Resizes a child that stretches in at least one direction and merely moves any other, whose w and
// h are then ignored. The caller therefore has to pass the layout size for a direction that does
// not stretch.
void Place(CGUILayoutContainer* container, CGUIElement* child, int x, int y, int w, int h)
{
    // Taken before the move, because ChildPlaced is given the old rectangle along with the child.
    const CBigRect before = child->GetBounds();
    if (child->IsResizable())
        child->SetBounds(int16_t(x), int16_t(y), int16_t(w), int16_t(h));
    else
        child->MoveTo(x, y);
    container->ChildPlaced(child, before);
}

}  // namespace

// ---- Horizontal flow ------------------------------------------------------------------------------

CGUIHorizontalFlowContainer::CGUIHorizontalFlowContainer(int halign, int valign) : CGUILayoutContainer(halign, valign)
{
}

// The call names its own class because virtual dispatch does not reach a derived override during
// construction; a derived class has to apply its own attributes from its own constructor.
CGUIHorizontalFlowContainer::CGUIHorizontalFlowContainer(int count, const char16_t* const* names,
                                                         const char16_t* const* values)
{
    m_measureFlag = true;
    CGUIHorizontalFlowContainer::SetAttributes(count, names, values);
}

// One pass yields two totals: the content width with all counted children at their layout width,
// and m_fixedWidth, which leaves out the widths of stretchable children but keeps their gaps. With
// padding 10, gap 10, a fixed child of 50 and stretchable ones of 40 and 60, they are 190 and 90.
void CGUIHorizontalFlowContainer::Measure()
{
    int32_t& contentWidth = m_measured[0];
    int32_t& contentHeight = m_measured[3];
    contentWidth = 2 * m_hpad;
    contentHeight = 2 * m_vpad;
    m_stretchColumns = 0;
    m_fixedWidth = 2 * m_hpad;
    m_itemCount = 0;
    for (CGUIElement* child : *m_children) {
        if (IsEmptyZeroWidth(child)) {
            ++m_itemCount;
            continue;
        }
        if (!child->TakesUpSpace() || (m_visibleOnly && !child->IsVisible()))
            continue;
        const int w = child->GetLayoutWidth(), h = child->GetLayoutHeight();
        contentWidth += w + m_hgap;
        contentHeight = std::max(contentHeight, h + 2 * m_vpad);
        if (child->IsResizableDir(true))
            ++m_stretchColumns;
        else
            m_fixedWidth += w;
        m_fixedWidth += m_hgap;
        ++m_itemCount;
    }
    // Each counted child added a gap behind it, so the one after the last is taken off again.
    if (m_itemCount > 0) {
        m_fixedWidth -= m_hgap;
        contentWidth -= m_hgap;
    }
    // Saved before MeasureGroups can raise m_measured[0]: SetSize positions the row by its own
    // width, not by that of the widest group.
    m_naturalWidth = contentWidth;
    if (m_groupCount > 0 && !m_shrinkwrap)
        MeasureGroups();
    // Cleared before the SetSize below, which would otherwise call Measure again without end.
    m_layoutDirty = false;
    const int width = m_bounds.Width(), height = m_bounds.Height();
    if ((m_resizableH || GetLayoutWidth() == width) && (m_resizableV || GetLayoutHeight() == height))
        return;
    // A detached container that already has a size keeps it; one still at zero by zero gets its
    // first size here.
    if (!m_attached && (width != 0 || height != 0))
        return;
    SetSize(m_resizableH ? width : GetLayoutWidth(), m_resizableV ? height : GetLayoutHeight());
}

// Raises the measured size to that of the largest group, so that the container has room for
// whichever one is laid out. It only ever raises the totals, hence it has to run after Measure has
// set them.
void CGUIHorizontalFlowContainer::MeasureGroups()
{
    for (std::vector<CGUIElement*>* group : m_groups) {
        int width = 2 * m_hpad, height = 0, counted = 0;
        for (CGUIElement* child : *group) {
            if (!child->TakesUpSpace())
                continue;
            width += child->GetLayoutWidth() + m_hgap;
            height = std::max(height, child->GetLayoutHeight());
            ++counted;
        }
        if (counted > 0)
            width -= m_hgap;
        m_measured[0] = std::max(m_measured[0], width);
        m_measured[3] = std::max(m_measured[3], height + 2 * m_vpad);
    }
}

// Places the row from left to right, or from right to left when aligned right. Positions are kept
// as floats and cut to whole pixels on placing; the cursor x is then taken from the bounds the
// child really has.
void CGUIHorizontalFlowContainer::SetSize(int32_t width, int32_t height)
{
    // Called while m_bounds still holds the old rectangle; the next steps overwrite it.
    ClearOldArea(width, height);
    if (m_animating)
        height = GetPreferredHeight();
    CGUIElement::SetSize(width, height);
    if (m_layoutDirty)
        Measure();
    const float W = float(width), H = float(height);
    const int contentWidth = m_measured[0];
    float x = float(m_bounds.left + m_hpad);
    // Half the padding-free content goes on each side of the middle: width 200, natural width 100
    // and padding 10 start the row at 100 - 40 = 60 from the left edge.
    if (m_halign == 2 && width >= contentWidth)
        x = float(m_bounds.left) + W * 0.5f - float(m_naturalWidth - 2 * m_hpad) * 0.5f;
    else if (m_halign == 1)
        x = float(m_bounds.right - m_hpad);
    float y = float(m_valign == 1 ? m_bounds.bottom - m_vpad : m_bounds.top + m_vpad);
    float f = 0, d = 0, e = 0, g = 0;
    const int n = m_itemCount;
    // A centred row that does not fit is treated like a spread one, starting at the left padding;
    // f and g can then be negative and draw the children together.
    if (m_halign == 3 || (m_halign == 2 && width < contentWidth)) {
        if (m_stretchColumns > 0) {
            // f is what each stretchable child gains over its layout width, e the equal width each
            // gets when m_even is set. For width 301, natural width 190, fixed width 90 and two
            // stretchable children, f is 55.5 and e is 105.5.
            f = (W - float(m_naturalWidth)) / float(m_stretchColumns);
            d = f - std::floor(f);
            e = (W - float(m_fixedWidth)) / float(m_stretchColumns);
        } else if (n > 0) {
            // Half of the extra gap, since it is added once after a child and once before the
            // next. Three children with 60 pixels to spare give 15, so each gap grows by 30. A
            // single child gets half the spare room before it and ends up centred.
            g = (W - float(m_naturalWidth)) / float(n == 1 ? 1 : n - 1) * 0.5f;
        }
    }
    std::vector<CGUIElement*>& list = LayoutList();
    const int count = int(list.size());
    int i = 0;
    for (int k = 0; k < count; ++k) {
        // Right alignment walks the list backwards, so the last child lands at the right edge and
        // the visible order stays the same.
        CGUIElement* child = list[size_t(m_halign == 1 ? count - 1 - k : k)];
        const int w = child->GetLayoutWidth();
        int h = child->GetLayoutHeight();
        // a. vertical position
        if (m_valign == 2 || (m_valign == 3 && !child->IsResizableDir(false))) {
            // Centres the child between the paddings; with spread alignment this applies only to
            // children that cannot stretch vertically.
            y = float(m_bounds.top + m_vpad) + (H - float(2 * m_vpad)) * 0.5f - float(h) * 0.5f;
        } else if (m_valign == 3) {
            h = m_bounds.Height() - 2 * m_vpad;
            y = float(m_bounds.top + m_vpad);
        }
        if (m_valign == 1)
            y -= float(h);
        // b. horizontal position
        float p = m_halign == 1 ? x - float(w) : x;
        // c. width given
        float given = float(w);
        const bool resizableH = child->IsResizableDir(true);
        // The last item of a spread row is set from the right edge, so fractions cut off earlier
        // do not leave it short of the padding.
        if (m_halign == 3 && i == n - 1 && n > 1) {
            p = float(m_bounds.right - w - m_hpad);
        } else if (m_halign == 1 && !child->TakesUpSpace()) {
            // Undoes the step to the left: the cursor is one gap left of the previous child, so a
            // child that takes no space shares that child's left edge.
            p = p + float(m_hgap + w) + g;
        } else if (!(i == 0 && m_halign == 3 && n > 1)) {
            p = p + g;
        }
        if (resizableH) {
            if (m_halign == 3 && i == n - 1 && n > 1) {
                // A stretchable last child starts at the cursor and, unless m_even is set, takes
                // all that remains up to the right padding, including lost fractions.
                p = x;
                given = m_even ? e : float(m_bounds.right) - std::round(p) - float(m_hpad);
            } else {
                given = (m_even && m_halign == 3) ? e : float(w) + f;
                // Placing cuts the fraction off, so the item before the last gets one pixel more.
                // With f at 55.5, a child of 40 comes to 96.5 and is placed 96 wide.
                if (i == n - 2 && d != 0.0f)
                    given += 1.0f;
            }
        }
        // d. placement
        if (MayPlace(child, this))
            Place(this, child, int(p), int(y), int(given), h);
        // e. cursor
        if (child->TakesUpSpace()) {
            // Reading the bounds back keeps the cursor right even when the child has not taken the
            // size asked for or was not placed here.
            const CBigRect b = child->GetBounds();
            if (m_halign == 1) {
                x = float(b.left - m_hgap);
            } else if (b.right == int(std::floor(p))) {
                x = std::floor(p);
            } else {
                x = float(b.right + m_hgap);
            }
            // The second half of the extra gap; the next child adds the first half to its own
            // position.
            if (!resizableH)
                x += g;
            ++i;
        }
        // Bottom alignment took this child's height off y, so it goes back to the bottom line for
        // the next one.
        if (m_valign == 1)
            y = float(m_bounds.bottom - m_vpad);
    }
}

// ---- Vertical flow --------------------------------------------------------------------------------

CGUIVerticalFlowContainer::CGUIVerticalFlowContainer(int halign, int valign) : CGUILayoutContainer(halign, valign)
{
    m_measureFlag = false;
}

CGUIVerticalFlowContainer::CGUIVerticalFlowContainer(int count, const char16_t* const* names,
                                                     const char16_t* const* values)
{
    m_measureFlag = false;
    CGUIVerticalFlowContainer::SetAttributes(count, names, values);
}

// The column counterpart of the row's Measure, with the height in m_measured[1] and the width in
// m_measured[2]. m_fixedTotal holds paddings, gaps and the heights of children that cannot
// stretch, which leaves SetSize the room to share out evenly.
void CGUIVerticalFlowContainer::Measure()
{
    int32_t& naturalWidth = m_measured[2];
    int32_t& naturalHeight = m_measured[1];
    naturalHeight = 2 * m_vpad;
    m_fixedTotal = 2 * m_vpad;
    naturalWidth = 2 * m_hpad;
    m_stretchRows = 0;
    m_itemCount = 0;
    for (CGUIElement* child : *m_children) {
        const bool emptyZero = IsEmptyZeroHeight(child);
        if (child->TakesUpSpace() && !emptyZero) {
            const int h = child->GetLayoutHeight();
            naturalHeight += h + m_vgap;
            naturalWidth = std::max(naturalWidth, child->GetLayoutWidth() + 2 * m_hpad);
            if (child->IsResizableDir(false)) {
                ++m_stretchRows;
                m_fixedTotal += m_vgap;
            } else {
                m_fixedTotal += h + m_vgap;
            }
            ++m_itemCount;
        }
        if (emptyZero)
            ++m_itemCount;
    }
    if (m_itemCount > 0) {
        naturalHeight -= m_vgap;
        m_fixedTotal -= m_vgap;
    }
    // Kept apart from m_measured[1], which MeasureGroups may raise to the height of a taller
    // group.
    m_contentHeight = naturalHeight;
    if (m_groupCount > 0 && !m_shrinkwrap)
        MeasureGroups();
    // Has to come before SetSize, which measures again while the mark is set.
    m_layoutDirty = false;
    const int width = m_bounds.Width(), height = m_bounds.Height();
    const bool needs = (!m_resizableH && GetLayoutWidth() != width) || (!m_resizableV && GetLayoutHeight() != height);
    if (!needs)
        return;
    if (!m_attached && (width != 0 || height != 0))
        return;
    SetSize(m_resizableH ? width : GetLayoutWidth(), m_resizableV ? height : GetLayoutHeight());
}

// Takes the largest height and width over the groups. Empty children of zero height are passed
// over, so they add no gap here either.
void CGUIVerticalFlowContainer::MeasureGroups()
{
    for (std::vector<CGUIElement*>* group : m_groups) {
        int height = 2 * m_vpad, width = 0, counted = 0;
        for (CGUIElement* child : *group) {
            if (!child->TakesUpSpace() || IsEmptyZeroHeight(child))
                continue;
            height += child->GetLayoutHeight() + m_vgap;
            width = std::max(width, child->GetLayoutWidth());
            ++counted;
        }
        if (counted > 0)
            height -= m_vgap;
        m_measured[1] = std::max(m_measured[1], height);
        m_measured[2] = std::max(m_measured[2], width + 2 * m_hpad);
    }
}

// Places the column from the top down, or from the bottom up when aligned to the bottom. Spare
// height goes to the stretchable rows if there are any, otherwise into the gaps.
void CGUIVerticalFlowContainer::SetSize(int32_t width, int32_t height)
{
    // Needs to precede the change of bounds, as it is handed the new size while m_bounds has the
    // old one.
    ClearOldArea(width, height);
    if (m_animating)
        height = m_measured[1];
    CGUIElement::SetSize(width, height);
    if (m_layoutDirty)
        Measure();
    const float W = float(width), H = float(height);
    const float startX = float(m_halign == 1 ? m_bounds.right - m_hpad : m_bounds.left + m_hpad);
    float cursor = float(m_bounds.top + m_vpad);
    float E = 0;
    const bool spread = m_valign == 3;
    if (m_valign == 1)
        cursor = float(m_bounds.bottom - m_vpad);
    else if (m_valign == 2)
        cursor = float(m_bounds.top) + H / 2 - float(m_contentHeight - 2 * m_vpad) / 2;
    else if (spread && m_stretchRows == 0 && m_itemCount > 0)
        E = float((height - m_contentHeight) / m_itemCount);
    std::vector<CGUIElement*>& list = LayoutList();
    const int count = int(list.size());
    for (int k = 0; k < count; ++k) {
        const int index = m_valign == 1 ? count - 1 - k : k;
        CGUIElement* child = list[size_t(index)];
        float cw = float(child->GetLayoutWidth());
        // A child wider than the container is cut to the container's width.
        if (cw > W)
            cw = W;
        float ch = float(child->GetLayoutHeight());
        float x = startX;
        switch (m_halign) {
        case 0:
            break;
        case 1:
            x = startX - cw;
            break;
        case 2:
            x = float(m_bounds.left + m_hpad) + (W - float(2 * m_hpad)) / 2 - cw / 2;
            break;
        default:
            // With spread alignment a stretchable child fills the width between the paddings, and
            // any other is centred in it.
            if (child->IsResizableDir(true)) {
                x = startX;
                cw = W - float(2 * m_hpad);
            } else {
                x = float(m_bounds.left + m_hpad) + (W - float(2 * m_hpad)) / 2 - cw / 2;
            }
            break;
        }
        float y = m_valign == 1 ? cursor - ch : cursor;
        if (spread) {
            if (child->IsResizableDir(false)) {
                // The test also guards the division: a stretchable child that takes no space is
                // not counted by Measure yet still gets here. For height 200, fixed total 80 and
                // two rows of 20 and 40, the content is 140: even rows get 60 each, otherwise they
                // get 50 and 70.
                if (m_stretchRows > 0)
                    ch = m_even ? float((height - m_fixedTotal) / m_stretchRows)
                                : ch + float((height - m_contentHeight) / m_stretchRows);
            } else if (index > 0 && m_itemCount > 1) {
                y += E / 2;
            }
            // The last item is set from the bottom edge, so rounding in the divisions above cannot
            // move it off the padding.
            if (index == m_itemCount - 1 && m_itemCount > 1)
                y = float(m_bounds.bottom) - ch - float(m_vpad);
            else if (m_itemCount == 1)
                y += E / 2;
        }
        if (MayPlace(child, this))
            Place(this, child, int(x), int(y), int(cw), int(ch));
        if (child->TakesUpSpace()) {
            const CBigRect b = child->GetBounds();
            if (m_valign == 1)
                cursor = float(b.top - m_vgap);
            else if (b.bottom == int(y))
                cursor = y;
            else
                cursor = float(b.bottom + m_vgap);
        }
        if (!child->IsResizableDir(false))
            cursor += E / 2;
    }
}

// ---- Grid -----------------------------------------------------------------------------------------

CGUIGridContainer::CGUIGridContainer()
{
    m_hpad = m_vpad = 0;
    m_roundRadius = 4;
    m_layoutDirty = false;
    SetGrid(1, 1);
    // SetGrid marks the layout stale; a plain new grid starts without that mark, while the
    // constructors below call SetGrid again and leave it set.
    m_layoutDirty = false;
}

CGUIGridContainer::CGUIGridContainer(int halign, int valign, int rows, int cols) : CGUIGridContainer()
{
    m_halign = halign;
    m_valign = valign;
    SetGrid(rows, cols);
}

CGUIGridContainer::CGUIGridContainer(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIGridContainer()
{
    CGUIGridContainer::SetAttributes(count, names, values);
}

// Counts below 1 become 1, because the layout divides by both. The four vectors are resized
// together with the counts, since Measure and SetSize index them by row and column without a
// check. Old sizes are dropped, so a new measure is due.
void CGUIGridContainer::SetGrid(int rows, int cols)
{
    m_rows = std::max(rows, 1);
    m_cols = std::max(cols, 1);
    m_rowStretch.assign(size_t(m_rows), false);
    m_colStretch.assign(size_t(m_cols), false);
    m_colWidths.assign(size_t(m_cols), 0);
    m_rowHeights.assign(size_t(m_rows), 0);
    m_layoutDirty = true;
}

void CGUIGridContainer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUILayoutContainer::SetAttributes(count, names, values);
    // Both start at 1 on each call, so a later tag that leaves out rows or cols puts that count
    // back to 1.
    int rows = 1, cols = 1;
    for (int i = 0; i < count; ++i) {
        if (!names[i])
            continue;
        const std::u16string_view name(names[i]);
        if (name == u"rows")
            rows = AttributeToInt(values[i]);
        else if (name == u"cols")
            cols = AttributeToInt(values[i]);
        else if (name == u"hgridalign")
            m_hgridalign = AlignmentFromWord(values[i]);
        else if (name == u"vgridalign")
            m_vgridalign = AlignmentFromWord(values[i]);
    }
    SetGrid(rows, cols);
}

// Children fill the cells row by row; a column is as wide as its widest child and a row as high as
// its highest. One stretchable child is enough to make its whole column or row stretch, and that
// line is counted once.
void CGUIGridContainer::Measure()
{
    m_measured[0] = m_measured[1] = m_measured[2] = m_measured[3] = 0;
    m_stretchColumns = m_stretchRows = 0;
    m_itemCount = 0;
    std::fill(m_rowStretch.begin(), m_rowStretch.end(), false);
    std::fill(m_colStretch.begin(), m_colStretch.end(), false);
    std::fill(m_colWidths.begin(), m_colWidths.end(), 0);
    std::fill(m_rowHeights.begin(), m_rowHeights.end(), 0);
    const int cells = m_rows * m_cols;
    int k = 0;
    for (CGUIElement* child : *m_children) {
        if (k >= cells)
            break;  // surplus children take no part
        // With 3 columns, child 4 (counted from 0) goes to row 1, column 1.
        const size_t row = size_t(k / m_cols), col = size_t(k % m_cols);
        m_rowHeights[row] = std::max(m_rowHeights[row], child->GetLayoutHeight());
        m_colWidths[col] = std::max(m_colWidths[col], child->GetLayoutWidth());
        m_itemCount = k + 1;
        if (child->IsResizableDir(true) && !m_colStretch[col]) {
            m_colStretch[col] = true;
            ++m_stretchColumns;
        }
        if (child->IsResizableDir(false) && !m_rowStretch[row]) {
            m_rowStretch[row] = true;
            ++m_stretchRows;
        }
        ++k;
    }
    int width = 0;
    if (m_itemCount > 0) {
        // Columns without any child are reckoned as wide as the last filled one: 4 columns with
        // two children of 30 and 50 measure 30 + 50 + 50 + 50 = 180.
        const int lastFilled = std::min(m_itemCount, m_cols) - 1;
        for (int c = 0; c < m_cols; ++c) {
            width += m_colWidths[size_t(c)];
            if (c >= m_itemCount)
                width += m_colWidths[size_t(lastFilled)];
        }
    }
    int height = 0;
    for (int h : m_rowHeights)
        height += h;
    m_measured[0] = m_measured[2] = width;
    m_measured[3] = m_measured[1] = height;
    // The two layout getters and SetSize below all measure while the mark is set, so it has to be
    // cleared first.
    m_layoutDirty = false;
    if (!IsResizable())
        SetSize(GetLayoutWidth(), GetLayoutHeight());
}

// Measures on demand, which for a grid that cannot stretch also places the children. Two columns
// of 30 and 50 with padding 5 and gap 4 give 10 + 80 + 4 = 94.
int32_t CGUIGridContainer::GetLayoutWidth()
{
    if (m_layoutDirty)
        Measure();
    return 2 * m_hpad + m_measured[0] + (m_cols - 1) * m_hgap;
}

int32_t CGUIGridContainer::GetLayoutHeight()
{
    if (m_layoutDirty)
        Measure();
    return 2 * m_vpad + m_measured[3] + (m_rows - 1) * m_vgap;
}

// Works out the area the cells use, shares the difference from the natural size among columns and
// rows, then places the children row by row. The grid alignment moves the cells as a block,
// whereas m_halign and m_valign set a child within its cell.
void CGUIGridContainer::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    if (m_layoutDirty)
        Measure();
    int W = width, H = height;
    // Only grid alignment 3 spreads the cells over the given size; the others keep the natural
    // size, so nothing is left to share, and shift the origin instead.
    if (m_hgridalign != 3)
        W = GetLayoutWidth();
    if (m_vgridalign != 3)
        H = GetLayoutHeight();
    int originLeft = m_bounds.left, originTop = m_bounds.top;
    if (m_hgridalign == 1)
        originLeft += m_bounds.Width() - W;
    else if (m_hgridalign == 2)
        originLeft += (m_bounds.Width() - W) / 2;
    if (m_vgridalign == 1)
        originTop += m_bounds.Height() - H;
    else if (m_vgridalign == 2)
        originTop += (m_bounds.Height() - H) / 2;
    const int extraW = W - GetLayoutWidth(), extraH = H - GetLayoutHeight();
    // Shares round down, so that a grid given less than it asks for keeps its cells inside it.
    const auto share = [](int extra, int parts) {
        // 7 pixels over 2 parts give 3 each, and -7 give -4, where plain division would give -3
        // and leave the cells a pixel too wide.
        return extra >= 0 ? extra / parts : -((-extra + parts - 1) / parts);
    };
    // Stretchable columns take the whole difference; only when there are none is it spread over
    // all columns.
    const int colShare = m_stretchColumns > 0 ? share(extraW, m_stretchColumns) : 0;
    const int colSpare = m_stretchColumns > 0 ? 0 : share(extraW, m_cols);
    const int rowShare = m_stretchRows > 0 ? share(extraH, m_stretchRows) : 0;
    const int rowSpare = m_stretchRows > 0 ? 0 : share(extraH, m_rows);
    // Centred children get half of the free room before them, far-aligned ones all of it. In a
    // column of 50 with 10 to spare, a child of 30 starts at 5 + 10 = 15 or at 10 + 20 = 30.
    const int hdiv = (m_halign == 2 || m_halign == 3) ? 2 : 1;
    const int vdiv = (m_valign == 2 || m_valign == 3) ? 2 : 1;
    int x = originLeft + m_hpad, y = originTop + m_vpad;
    int i = 0, j = 0;
    const int cells = m_rows * m_cols;
    int k = 0;
    for (CGUIElement* child : *m_children) {
        if (k++ >= cells)
            break;
        const size_t col = size_t(j), row = size_t(i);
        const int cw = m_colWidths[col], rh = m_rowHeights[row];
        const int colExtra = m_colStretch[col] ? colShare : 0;
        const int rowExtra = m_rowStretch[row] ? rowShare : 0;
        int w = child->GetLayoutWidth(), h = child->GetLayoutHeight();
        int u = x;
        if (m_halign != 0) {
            if (m_colStretch[col])
                u = x + colShare;
            else
                u = x + colSpare / hdiv + (cw - w) / hdiv;
        }
        int v = y;
        if (m_valign != 0) {
            if (m_rowStretch[row])
                v = y + rowShare;
            else
                v = y + rowSpare / vdiv + (rh - h) / vdiv;
        }
        const CBigRect before = child->GetBounds();
        if (child->IsResizable()) {
            // A child that stretches fills its cell in that direction and so starts at the cell's
            // edge, not at the aligned position.
            if (child->IsResizableDir(true)) {
                w = cw + colExtra;
                u = x;
            }
            if (child->IsResizableDir(false))
                h = rh + rowExtra;
            child->SetBounds(u, child->IsResizableDir(false) ? y : v, w, h);
        } else {
            child->MoveTo(u, v);
        }
        ChildPlaced(child, before);
        // Moves by the full cell, not by the child's width, so that columns line up from row to
        // row.
        x += m_hgap + cw + (m_colStretch[col] ? colShare : colSpare);
        if (++j >= m_cols) {
            j = 0;
            x = originLeft + m_hpad;
            y += m_vgap + rh + (m_rowStretch[row] ? rowShare : rowSpare);
            ++i;
        }
    }
}

// ---- Horizontal array -----------------------------------------------------------------------------

CGUIHorizontalArrayContainer::CGUIHorizontalArrayContainer()
    : CUserIOMessageReceiver(0, nullptr), m_selectEvent(kNumUserIOMessages), m_deselectEvent(kNumUserIOMessages)
{
}

CGUIHorizontalArrayContainer::CGUIHorizontalArrayContainer(int count, const char16_t* const* names,
                                                           const char16_t* const* values)
    : CGUIHorizontalArrayContainer()
{
    CGUIHorizontalArrayContainer::SetAttributes(count, names, values);
}

// kNumUserIOMessages stands for no event, so a slot still holding it has nothing to unregister.
CGUIHorizontalArrayContainer::~CGUIHorizontalArrayContainer()
{
    if (m_selectEvent != kNumUserIOMessages)
        UnregisterUserIOReceiver(m_selectEvent, this, -1, 0);
    if (m_deselectEvent != kNumUserIOMessages)
        UnregisterUserIOReceiver(m_deselectEvent, this, -1, 0);
}

void CGUIHorizontalArrayContainer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIHorizontalFlowContainer::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        if (!names[i])
            continue;
        const std::u16string_view name(names[i]);
        if (name == u"select_event")
            Listen(&m_selectEvent, MessageIdFromName(values[i]));
        else if (name == u"deselect_event")
            Listen(&m_deselectEvent, MessageIdFromName(values[i]));
    }
}

// A later tag of the same id may name another event: the old one is let go first, so that no event is
// left bound to the container after it is gone (the destructor lets go of the current two only).
void CGUIHorizontalArrayContainer::Listen(int* slot, int event)
{
    // Registering again for the event already in the slot is avoided.
    if (*slot == event)
        return;
    const int old = *slot;
    *slot = event;
    // Checked after the slot has changed, so a match means that the other slot uses the old event;
    // the registration the two share then has to stay.
    const bool oldStillUsed = old == m_selectEvent || old == m_deselectEvent;
    if (old != kNumUserIOMessages && !oldStillUsed)
        UnregisterUserIOReceiver(old, this, -1, 0);
    RegisterUserIOReceiver(event, this, -1, 0);
}

// Returns whether the event was taken. A null record is refused even for deselecting, and an event
// bound to both slots selects, because that test comes first.
bool CGUIHorizontalArrayContainer::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    if (event == m_selectEvent) {
        Select(record);
        return true;
    }
    if (event == m_deselectEvent) {
        DeselectAll();
        return true;
    }
    return false;
}

void CGUIHorizontalArrayContainer::Select(UserIO_MessageData* record)
{
    if (record)
        SelectFraction(record->GetFloat());
}

void CGUIHorizontalArrayContainer::SelectFraction(float value)
{
    const int n = int(float(m_itemCount) * value);
    int position = 0;
    // Each child gets a Press call, so the former choice is released in the same pass that presses
    // the new one.
    for (CGUIElement* child : *m_children)
        child->Press(position++ == n);
}

void CGUIHorizontalArrayContainer::DeselectAll()
{
    for (CGUIElement* child : *m_children)
        child->Press(false);
}
