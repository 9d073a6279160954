// The browse area: four value columns filtering the track list, each listing only the values of the
// songs that pass the columns to its left; keys and focus moves of the columns.

#include "bus/app_message_ids.h"
#include "gui/tool_tips.h"
#include "library/browse_filter.h"
#include "library_screens_test_support.h"
#include "screens/library/gui_browse_container.h"

#include <algorithm>

namespace {

// Answers kRetrieveSongContainer with the test's track list and records kFocusOnLibrarySelector.
class PanelStandIn : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void*) override
    {
        if (message == kFocusOnLibrarySelector) {
            ++focusCrates;
            return true;
        }
        if (message != kRetrieveSongContainer || !list)
            return false;
        *reinterpret_cast<CGUIScrolledWindow**>(value) = list;
        return true;
    }
    CGUISongContainer* list = nullptr;
    int focusCrates = 0;
};

class BrowseAreaTest : public LibraryScreenTest {
protected:
    void SetUp() override
    {
        LibraryScreenTest::SetUp();
        RegisterForAppMessage(kRetrieveSongContainer, &panel);
        RegisterForAppMessage(kFocusOnLibrarySelector, &panel);
        MakeTable({
            {u"One", u"Aurora", u"North", 0, u"124", u"Techno"},
            {u"Two", u"Kode", u"South", 0, u"128", u"Techno"},
            {u"Three", u"Marla", u"East", 0, u"124", u"House"},
            {u"Four", u"Aurora", u"West", 0, u"100", u"House"},
            {u"Five", u"Nobody", u"", 0, nullptr, u""},
        });
        panel.list = table.get();
        area = std::make_unique<CGUIBrowseContainer>();
        area->SetBrowseData(&selections);
        area->SetBounds(0, 0, 600, 160);
        area->FillColumns();
    }
    void TearDown() override
    {
        area.reset();
        UnregisterFromAppMessage(kRetrieveSongContainer, &panel);
        UnregisterFromAppMessage(kFocusOnLibrarySelector, &panel);
        LibraryScreenTest::TearDown();
    }
    std::vector<std::u16string> Values(int column) { return area->GetColumn(column)->GetValues(); }
    // Clicks the value in the column, then lets the track list apply the filter.
    void Pick(int column, const char16_t* value)
    {
        CGUIBrowseColumn* c = area->GetColumn(column);
        const auto& values = c->GetValues();
        const int index = int(std::find(values.begin(), values.end(), std::u16string(value)) - values.begin());
        ASSERT_LT(index, int(values.size())) << "no such value";
        const GUIPoint point{int16_t(c->GetBounds().top + index * CGUIBrowseColumn::RowHeight() + 2),
                             int16_t(c->GetBounds().left + 5)};
        c->MouseDown(&point, 0);
        table->ProcessPending();
    }
    std::vector<std::u16string> Shown()
    {
        auto t = Titles();
        std::sort(t.begin(), t.end());
        return t;
    }

    PanelStandIn panel;
    CBrowseSelections selections;
    std::unique_ptr<CGUIBrowseContainer> area;
};

TEST_F(BrowseAreaTest, ColumnsListTheValuesLeftOfThemAndFilterTheTrackList)
{
    // "???" closes a list when some song has no value.
    EXPECT_EQ(Values(CGUIBrowseContainer::kGenreColumn),
              (std::vector<std::u16string>{kBrowseAll, u"house", u"techno", u"???"}));
    EXPECT_EQ(Values(CGUIBrowseContainer::kArtistColumn).size(), 5u);

    Pick(CGUIBrowseContainer::kGenreColumn, u"techno");
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"One", u"Two"}));
    // Only the techno songs' values remain to the right.
    EXPECT_EQ(Values(CGUIBrowseContainer::kArtistColumn),
              (std::vector<std::u16string>{kBrowseAll, u"aurora", u"kode"}));
    EXPECT_EQ(selections.values[CGUIBrowseContainer::kGenreColumn], u"techno");

    Pick(CGUIBrowseContainer::kArtistColumn, u"kode");
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Two"}));
    // Kode has no house song: after the genre change the artist falls back to "All...".
    Pick(CGUIBrowseContainer::kGenreColumn, u"house");
    EXPECT_EQ(area->GetColumn(CGUIBrowseContainer::kArtistColumn)->GetSelection(), 0);
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Four", u"Three"}));

    Pick(CGUIBrowseContainer::kGenreColumn, u"???");
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Five"}));
    Pick(CGUIBrowseContainer::kGenreColumn, kBrowseAll);
    EXPECT_EQ(Shown().size(), 5u);
    EXPECT_EQ(Values(CGUIBrowseContainer::kArtistColumn).size(), 5u);
}

TEST_F(BrowseAreaTest, EachListGetsItsOwnChoicesBack)
{
    Pick(CGUIBrowseContainer::kGenreColumn, u"techno");
    Pick(CGUIBrowseContainer::kArtistColumn, u"aurora");
    // Another list with songs of its own and no choices yet.
    CArraySongList otherSongs;
    otherSongs.AddSong(MakeSong({u"Six", u"Delta", u"", 0, nullptr, u"Disco"}), false);
    CGUISongContainer other(new CSongEntryDataTable(0));
    other.SetSongList(&otherSongs);
    other.SetViewRect(CBigRect(0, 0, 600, 200));
    other.ProcessPending();
    CBrowseSelections otherChoices;
    auto show = [&](CGUISongContainer* list, CBrowseSelections* choices) {
        // What the library panel does when the crate tree shows another list.
        panel.list = list;
        area->SetBrowseData(choices);
        area->RestoreSelections(choices->values[0].c_str(), choices->values[2].c_str(), choices->values[3].c_str(),
                                choices->values[1].c_str());
        SendAppMessage(kChangeBrowseList, 0, nullptr);
        SendAppMessage(kFilterCurrentSongContainer, 0, nullptr);
    };
    show(&other, &otherChoices);
    EXPECT_EQ(Values(CGUIBrowseContainer::kGenreColumn), (std::vector<std::u16string>{kBrowseAll, u"disco"}));
    EXPECT_EQ(area->GetColumn(CGUIBrowseContainer::kGenreColumn)->GetSelection(), 0);
    show(table.get(), &selections);
    EXPECT_EQ(std::u16string(area->GetColumn(CGUIBrowseContainer::kGenreColumn)->GetSelectedValue()), u"techno");
    EXPECT_EQ(std::u16string(area->GetColumn(CGUIBrowseContainer::kArtistColumn)->GetSelectedValue()), u"aurora");
    table->ProcessPending();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"One"}));
}

TEST_F(BrowseAreaTest, KeysMoveTheSelectionAndTheFocusBetweenColumns)
{
    CGUIBrowseColumn* genre = area->GetColumn(CGUIBrowseContainer::kGenreColumn);
    genre->SelectByName(u"house");
    ASSERT_EQ(genre->GetSelection(), 1);
    EXPECT_TRUE(genre->KeyDown(116, 0, nullptr));  // page up at the second row: row 0
    EXPECT_EQ(genre->GetSelection(), 0);
    EXPECT_FALSE(genre->KeyDown(116, 0, nullptr));  // at row 0: not handled
    // A held arrow filters the track list once, on release.
    EXPECT_TRUE(genre->KeyDown(125, 0, nullptr));
    EXPECT_TRUE(genre->KeyDown(125, 0, nullptr));
    EXPECT_EQ(genre->GetSelection(), 2);
    EXPECT_EQ(Shown().size(), 5u);
    EXPECT_TRUE(genre->WantsKey(125));
    table->ProcessPending();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"One", u"Two"}));
    EXPECT_FALSE(genre->WantsKey(36));

    genre->SetFocus(true);
    bool browse = false;
    SendAppMessage(kIsFocusOnBrowsePanel, reinterpret_cast<intptr_t>(&browse), nullptr);
    EXPECT_TRUE(browse);
    EXPECT_FALSE(genre->KeyDown(123, 0, nullptr));  // left arrow from Genre: the crate tree
    EXPECT_EQ(panel.focusCrates, 1);
    CGUIBrowseColumn* album = area->GetColumn(CGUIBrowseContainer::kAlbumColumn);
    genre->SetFocus(false);
    album->SetFocus(true);
    int last = 0;
    SendAppMessage(kGetIsLastBrowseColumn, reinterpret_cast<intptr_t>(&last), nullptr);
    EXPECT_EQ(last, 1);
    EXPECT_FALSE(album->KeyDown(124, 0, nullptr));  // right arrow from Album: nothing
    EXPECT_TRUE(album->HasFocus());
    // Typing selects the first value that starts with the text.
    EXPECT_TRUE(album->CharInput(u's', 0, u"so"));
    EXPECT_EQ(std::u16string(album->GetSelectedValue()), u"south");
    table->ProcessPending();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Two"}));
}

// With help on, pointing at any of the four columns shows the browse area's help.
TEST_F(BrowseAreaTest, EveryColumnShowsTheBrowseAreaHelp)
{
    CToolTipManager tips;
    tips.AddToolTip(std::make_unique<CToolTipInfo>(u"Browse area"));
    CToolTipManager* const oldTips = gToolTipManager;
    gToolTipManager = &tips;
    auto fresh = std::make_unique<CGUIBrowseContainer>();
    gToolTipManager = oldTips;
    for (int i = 0; i < 4; ++i) {
        CToolTipInfo* tip = fresh->GetColumn(i)->GetToolTip();
        ASSERT_NE(tip, nullptr) << "column " << i;
        EXPECT_EQ(tip->GetName(), u"Browse area") << "column " << i;
    }
}

// Songs added to or removed from the list while browsing refill the columns, and a choice that no
// longer occurs falls back and filters the list again.
TEST_F(BrowseAreaTest, SongsComingAndGoingRefillTheColumnsAndTheFilter)
{
    Pick(CGUIBrowseContainer::kGenreColumn, u"techno");
    Pick(CGUIBrowseContainer::kArtistColumn, u"kode");
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Two"}));
    // Kode's only song leaves the list: the artist choice falls back and the list shows techno again.
    list->RemoveSong(songs[1], false);
    table->ProcessPending();
    EXPECT_EQ(Values(CGUIBrowseContainer::kArtistColumn), (std::vector<std::u16string>{kBrowseAll, u"aurora"}));
    EXPECT_EQ(area->GetColumn(CGUIBrowseContainer::kArtistColumn)->GetSelection(), 0);
    table->ProcessPending();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"One"}));
    // A new techno song (spelled with a trailing blank) joins the filtered list and the columns.
    list->AddSong(MakeSong({u"Seven", u"Zed", u"", 0, u"0", u"Techno "}), false);
    table->ProcessPending();
    table->ProcessPending();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"One", u"Seven"}));
    EXPECT_EQ(Values(CGUIBrowseContainer::kArtistColumn), (std::vector<std::u16string>{kBrowseAll, u"aurora", u"zed"}));
    EXPECT_EQ(Values(CGUIBrowseContainer::kBpmColumn), (std::vector<std::u16string>{kBrowseAll, u"0", u"124"}));
}

// A new sort of the track list shows the rows the browse columns chose, in the new order.
TEST_F(BrowseAreaTest, ASortKeepsTheBrowseFilterInItsOrder)
{
    Pick(CGUIBrowseContainer::kGenreColumn, u"house");
    ASSERT_EQ(Shown(), (std::vector<std::u16string>{u"Four", u"Three"}));
    for (const bool reversed : {false, true}) {
        table->SortByColumn(kFieldTitle);
        table->ProcessPending();
        EXPECT_EQ(table->GetSongModel()->IsSortReversed(), reversed);
        EXPECT_EQ(Titles(), reversed ? (std::vector<std::u16string>{u"Three", u"Four"})
                                     : (std::vector<std::u16string>{u"Four", u"Three"}));
    }
}

}  // namespace
