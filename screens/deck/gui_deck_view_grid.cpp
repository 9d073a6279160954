/*
 * Arranges up to four deck waveforms as stacked rows or side by side, and in the side-by-side
 * views puts a scratch pad at each waveform's outer end if there is room. Two receivers feed the
 * view and the deck count in; Arrange then sets the grid, chooses the visible children and
 * requests a layout. SetSize does the placing: first the grid, then PlacePads, which carves the
 * pads out of the waveforms' cells. Child order matters throughout, since child 4 + n is the pad
 * of waveform n.
 */
#include "screens/deck/gui_deck_view_grid.h"

#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "gui/color_manager.h"
#include "screens/deck/gui_scratch_pad.h"

#include <algorithm>

namespace {

// The waveforms come first, then their pads.
constexpr size_t kWaveforms = 4;

}  // namespace

CGUIDeckViewGrid::CGUIDeckViewGrid() : CGUIGridContainer(3, 3, 2, 1) { ListenForView(); }

CGUIDeckViewGrid::CGUIDeckViewGrid(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIGridContainer(count, names, values)
{
    ListenForView();
    SetDeckView(0);
}

void CGUIDeckViewGrid::ListenForView()
{
    const char16_t* names[] = {u"userio_output", u"userio_property", u"deck_id", u"deck_set"};
    const char16_t* values[] = {u"kLayoutOptions", u"0", u"0", u"kDefaultDecks"};
    // Both receivers share the names; only the first value, the output listened to, differs.
    m_receiver.SetOutputAttributes(4, names, values);
    const char16_t* countValues[] = {u"kDeckCount", u"0", u"0", u"kDefaultDecks"};
    m_deckCountReceiver.SetOutputAttributes(4, names, countValues);
}

void CGUIDeckViewGrid::ViewReceiver::OnOutput(UserIO_MessageData* record)
{
    if (record && record->property == 0)
        m_owner->SetDeckView(record->GetInt());
}

void CGUIDeckViewGrid::DeckCountReceiver::OnOutput(UserIO_MessageData* record)
{
    if (record)
        m_owner->SetDeckCount(record->GetInt());
}

void CGUIDeckViewGrid::SetDeckView(int view)
{
    view = view == 1 || view == 2 ? view : 0;
    // While m_arranged is not set, even a repeat of the current view goes on to Arrange, so the
    // first call takes effect.
    if (view == m_view && m_arranged)
        return;
    m_view = view;
    Arrange();
}

void CGUIDeckViewGrid::SetDeckCount(int decks)
{
    // Three decks still give 2 rows, and six give 4. In the other views the number is only
    // remembered, and Arrange uses it when view 0 comes back.
    const int rows = decks >= 4 ? 4 : 2;
    if (rows == m_horizontalRows)
        return;
    m_horizontalRows = rows;
    if (m_arranged && m_view == 0)
        Arrange();
}

void CGUIDeckViewGrid::Arrange()
{
    m_arranged = true;
    // View 0 is one column of 2 or 4 rows, view 1 one row of 2, view 2 one row of 4. The grid must
    // be set before ShowUsedChildren, which reads its rows and columns.
    if (m_view == 0)
        SetGrid(m_horizontalRows, 1);
    else
        SetGrid(1, m_view == 2 ? 4 : 2);
    ShowUsedChildren();
    RequestLayout(true);
    SetDirty(true);
}

void CGUIDeckViewGrid::AddChild(CGUIElement* element)
{
    CGUIGridContainer::AddChild(element);
    ShowUsedChildren();
}

void CGUIDeckViewGrid::Draw()
{
    // The grid has no background of its own: the panel behind it shows around the discs, in whichever
    // colour profile is current.
    const CGUILayoutContainer* panel = m_hasBackground ? this : GetParent();
    // The pads need this colour before the base class draws, so it is handed to them first;
    // without a parent or a background of its own, the grid falls back to colour 0.
    const uint32_t corner = panel ? panel->GetBackgroundColour() : CColorManager::GetColor(0);
    const std::vector<CGUIElement*>& children = GetChildren();
    for (size_t i = kWaveforms; i < children.size(); ++i)
        if (auto* pad = dynamic_cast<CGUIScratchPad*>(children[i]))
            pad->SetCornerColour(corner);
    CGUIGridContainer::Draw();
}

void CGUIDeckViewGrid::SetSize(int32_t width, int32_t height)
{
    // The grid places the waveforms in whole cells and the pads then take their ends: only where a
    // child ends up, against where it was, tells whether it moved (and has to be drawn again).
    const std::vector<CGUIElement*>& children = GetChildren();
    std::vector<CBigRect> before;
    before.reserve(children.size());
    for (CGUIElement* child : children)
        before.push_back(child->GetBounds());
    // m_drawn stays off during both placements, so that the step where a waveform briefly fills
    // its whole cell is not taken for a move. It is restored before ChildPlaced compares the final
    // bounds with the old ones.
    const bool drawn = m_drawn;
    m_drawn = false;
    CGUIGridContainer::SetSize(width, height);
    PlacePads();
    m_drawn = drawn;
    for (size_t i = 0; i < children.size(); ++i)
        ChildPlaced(children[i], before[i]);
}

// Must follow a fresh grid layout: it shrinks the waveforms in place, so a second run on its own
// would take the pad's width off again.
void CGUIDeckViewGrid::PlacePads()
{
    const std::vector<CGUIElement*>& children = GetChildren();
    const size_t used = size_t(GetRows() * GetCols());
    // Decides the outer end: in a grid 800 wide with two columns, the cell centres 200 and 600 lie
    // either side of 400, so the first pad goes left and the second right.
    const int middle = m_bounds.left + m_bounds.Width() / 2;
    for (size_t i = kWaveforms; i < children.size(); ++i) {
        auto* pad = dynamic_cast<CGUIScratchPad*>(children[i]);
        if (pad == nullptr)
            continue;
        const size_t deck = i - kWaveforms;
        CGUIElement* waveform = deck < used && deck < kWaveforms ? children[deck] : nullptr;
        const CBigRect cell = waveform ? waveform->GetBounds() : CBigRect();
        const int size = std::min<int>(cell.Height(), pad->GetLayoutWidth());
        const int gap = GetHGap();
        // The waveform must keep at least twice the pad's size. With a size of 100 and a gap of 2,
        // a cell 400 wide leaves 298 and passes, while one 300 wide leaves 198 and gets no pad.
        const bool fits = m_view != 0 && waveform && size >= kMinPadSize && cell.Width() - size - gap >= 2 * size;
        pad->SetVisible(fits);
        if (!fits)
            continue;
        // The pad sits at the waveform's outer end, centred on its height.
        const bool left = cell.left + cell.Width() / 2 < middle;
        const int top = cell.top + (cell.Height() - size) / 2;
        if (left) {
            pad->SetBounds(cell.left, top, size, size);
            waveform->SetBounds(cell.left + size + gap, cell.top, cell.Width() - size - gap, cell.Height());
        } else {
            pad->SetBounds(cell.right - size, top, size, size);
            waveform->SetBounds(cell.left, cell.top, cell.Width() - size - gap, cell.Height());
        }
    }
}

void CGUIDeckViewGrid::ShowUsedChildren()
{
    // After Arrange this is 2 or 4, so the pads, which start at child 4, are hidden here;
    // PlacePads shows those that fit.
    const size_t used = size_t(GetRows() * GetCols());
    const std::vector<CGUIElement*>& children = GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        // Shown again by the relayout that follows; nothing is drawn here.
        children[i]->SetVisible(i < used);
    }
}
