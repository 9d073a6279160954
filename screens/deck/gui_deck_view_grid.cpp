#include "screens/deck/gui_deck_view_grid.h"

#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"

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
    if (view == m_view && m_arranged)
        return;
    m_view = view;
    Arrange();
}

void CGUIDeckViewGrid::SetDeckCount(int decks)
{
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

void CGUIDeckViewGrid::ShowUsedChildren()
{
    const size_t used = size_t(GetRows() * GetCols());
    const std::vector<CGUIElement*>& children = GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        // Shown again by the relayout that follows; nothing is drawn here.
        children[i]->SetVisible(i < used);
    }
}
