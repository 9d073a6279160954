// List boxes: selection rules and notifications, clicks on the drawn rows, keys, renaming through the
// embedded editor, read-only rows, the scrollable form, and a golden picture.

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/gui_list_box.h"
#include "toolkit3_hooks.h"
#include "toolkit3_support.h"

namespace {

// Message ids the list is told to send, under short names so that the expected sequences in the
// tests stay readable.
constexpr int kSelect = kMidi_Presets_Selection_Changed, kBegun = kMidi_Presets_Rename,
              kFinished = kMidi_Presets_Rename_Complete, kCancelled = kMidi_Presets_Rename_Canceled,
              kActivated = kMidi_Presets_Load, kDeleted = kMidi_Presets_Delete;

// Item data whose only content is the type number it reports. Fill hangs one of these on the third
// row.
class Preset : public CGUIListBoxItemData {
public:
    explicit Preset(int type) : m_type(type) {}
    int GetItemType() const override { return m_type; }

private:
    int m_type;
};

// Fixture with a scrollable list on a small canvas. The list is told which ids to send, the log
// kept by the base class records them, and Sent turns that log into pairs a test can compare in
// one step.
class ListBoxTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(260, 120);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        // Each id has to be watched before the list can send it, or the log would miss it.
        for (int id : {kSelect, kBegun, kFinished, kCancelled, kActivated, kDeleted})
            Watch(id);
        list = std::make_unique<CGUIListBoxScrollable>();
        list->SetBounds(10, 10, 200, 100);
        // The position in this array is the slot passed to SetNotifyMessage, so the order matters:
        // swapping two entries would make the list announce one event under the other's id.
        const int ids[6] = {kSelect, kBegun, kFinished, kCancelled, kActivated, kDeleted};
        for (int i = 0; i < 6; ++i)
            list->SetNotifyMessage(i, ids[i]);
    }
    void TearDown() override
    {
        // The list goes first, while the platform layer is still up; the canvas outlives both
        // because it is a member.
        list.reset();
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    // Appends n rows, reusing the six names from the start when n is larger: row 6 is "Controller
    // A" again. Row 2 differs from the rest: it carries a Preset and gets false as its last
    // argument, and the tests rely on it being read-only.
    void Fill(int n)
    {
        const char16_t* names[] = {u"Controller A", u"Controller B", u"Factory", u"Mine", u"Spare", u"Other"};
        for (int i = 0; i < n; ++i)
            list->AddItem(new CGUIListBoxItem(names[i % 6], 1, 1, i == 2 ? new Preset(3) : nullptr, i != 2));
    }
    // Reduces the log to id and value in the order of arrival, so a comparison also fails on an
    // extra or misplaced message. The log is not emptied here; tests clear it themselves.
    std::vector<std::pair<int, intptr_t>> Sent()
    {
        std::vector<std::pair<int, intptr_t>> out;
        for (auto& e : log.entries)
            out.push_back({e.id, e.value});
        return out;
    }
    std::unique_ptr<platform::PlatformCanvas> canvas;
    std::unique_ptr<CGUIListBoxScrollable> list;
};

TEST_F(ListBoxTest, SelectionRulesAndKeys)
{
    list->SetSelectedIndex(3, false);  // empty: -1 is announced even when nothing changed
    list->SetSelectedIndex(0, false);
    EXPECT_EQ(Sent(), (std::vector<std::pair<int, intptr_t>>{{kSelect, -1}, {kSelect, -1}}));
    log.entries.clear();
    CGUIListBox& box = list->GetList();
    box.KeyDown(36, 0, nullptr);  // Return activates even with no selection
    EXPECT_EQ(Sent(), (std::vector<std::pair<int, intptr_t>>{{kActivated, -1}}));
    Fill(3);
    // Drops whatever filling the list may have announced, so that the sequence below starts with
    // the clamped selection.
    log.entries.clear();
    list->SetSelectedIndex(7, false);  // clamped
    EXPECT_EQ(list->GetSelectedIndex(), 2);
    list->SetSelectedIndex(2, false);           // unchanged: nothing
    EXPECT_TRUE(box.KeyDown(125, 0, nullptr));  // down at the last row: nothing
    EXPECT_TRUE(box.KeyDown(126, 0, nullptr));
    EXPECT_EQ(list->GetSelectedIndex(), 1);
    box.KeyDown(126, 0, nullptr);
    box.KeyDown(126, 0, nullptr);  // up at row 0: nothing
    // Two presses of key 51 both return false, yet the expected list holds a single kDeleted, with
    // the selected row 0 as its value.
    EXPECT_FALSE(box.KeyDown(51, 0, nullptr));
    EXPECT_FALSE(box.KeyDown(51, kModControl, nullptr));
    EXPECT_EQ(Sent(), (std::vector<std::pair<int, intptr_t>>{{kSelect, 2}, {kSelect, 1}, {kSelect, 0}, {kDeleted, 0}}));
    EXPECT_EQ(list->FindItem(u"Factory"), 2);
    EXPECT_EQ(list->FindItem(nullptr), -1);
    EXPECT_TRUE(list->GetItemAt(2)->IsReadOnly());
}

TEST_F(ListBoxTest, AClickSelectsTheRowDrawnUnderIt)
{
    Fill(4);
    const int top = list->GetList().GetBounds().top;
    // Rows are 17 pixels high, and the pairs sit on both sides of each boundary: 16 still hits row
    // 0, 17 starts row 1, 33 ends it and 34 starts row 2.
    struct Case {
        int dy, row;
    } cases[] = {{0, 0}, {16, 0}, {17, 1}, {20, 1}, {33, 1}, {34, 2}, {38, 2}};
    for (const Case& c : cases) {
        // The vertical coordinate comes first in a GUIPoint, so 30 is the horizontal position.
        GUIPoint p{int16_t(top + c.dy), 30};
        list->GetList().MouseDown(&p, 0);
        EXPECT_EQ(list->GetSelectedIndex(), c.row) << c.dy;
    }
}

TEST_F(ListBoxTest, RenameAcceptsCancelsAndKeepsOldTextWhenEmpty)
{
    Fill(3);
    list->SetRenamable(true);
    CGUIListBox& box = list->GetList();
    const int top = box.GetBounds().top;
    GUIPoint first{int16_t(top + 8), 30};
    // The row is selected by a plain click first, and the log is cleared afterwards so that only
    // the rename messages are compared.
    box.MouseDown(&first, 0);
    log.entries.clear();
    box.DoubleClick(&first, 0);
    ASSERT_TRUE(box.IsEditing());
    EXPECT_EQ(box.GetEditor().Text(), u"Controller A");
    EXPECT_TRUE(box.WantsFocus());
    GUIPoint p{20, 30};
    EXPECT_FALSE(box.VerticalWheel(&p, 3));  // no wheel while editing
    // The result is "Booth" and not "Controller ABooth", so typing has to replace the old name as
    // a whole.
    for (char16_t c : std::u16string(u"Booth"))
        box.CharInput(c, 0, nullptr);
    box.KeyDown(36, 0, nullptr);
    EXPECT_FALSE(box.IsEditing());
    EXPECT_EQ(list->GetItemAt(0)->GetText(), u"Booth");
    EXPECT_EQ(Sent(), (std::vector<std::pair<int, intptr_t>>{{kBegun, 0}, {kFinished, 0}}));

    log.entries.clear();
    // Starting a rename by this call announces nothing: the list checked at the end has no kBegun,
    // although BeginRename runs three times.
    box.BeginRename();
    box.GetEditor().KeyDown(CGUIEditBox::kKeySelectAll, 0, nullptr);
    box.KeyDown(51, 0, nullptr);  // to the editor: the text is emptied
    // Accepting an empty text keeps the old name and is reported as kCancelled, the same as
    // leaving with key 53 further down.
    box.KeyDown(36, 0, nullptr);
    EXPECT_EQ(list->GetItemAt(0)->GetText(), u"Booth");
    box.BeginRename();
    box.KeyDown(53, 0, nullptr);
    // A click on another row while editing accepts the rename.
    box.BeginRename();
    box.CharInput(u'X', 0, nullptr);
    GUIPoint second{int16_t(top + 30), 30};
    // 30 pixels down is row 1. The click is used up by accepting the text: kFinished carries row 0
    // and no kSelect follows.
    EXPECT_TRUE(box.MouseDown(&second, 0));
    EXPECT_EQ(list->GetItemAt(0)->GetText(), u"X");
    EXPECT_EQ(Sent(), (std::vector<std::pair<int, intptr_t>>{{kCancelled, 0}, {kCancelled, 0}, {kFinished, 0}}));

    // The built-in row is not renamable; without renaming allowed a double click does nothing.
    list->SetSelectedIndex(2, false);
    // Eight pixels into the third row: 2 * 17 + 8 = 42.
    GUIPoint third{int16_t(top + 2 * 17 + 8), 30};
    box.DoubleClick(&third, 0);
    EXPECT_FALSE(box.IsEditing());
    list->SetRenamable(false);
    list->SetSelectedIndex(0, false);
    box.DoubleClick(&first, 0);
    EXPECT_FALSE(box.IsEditing());
    list->RemoveAll();
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(ListBoxTest, ListDrawsLikeTheGoldenPicture)
{
    // The colours are set here so that the picture does not depend on what another test left in
    // the colour table.
    CColorManager::SetColor(CColorManager::GetColorName(1), u"E6E9EE");
    CColorManager::SetColor(CColorManager::GetColorName(14), u"FF8A1E");
    CColorManager::SetColor(CColorManager::GetColorName(22), u"1B1E23");
    CColorManager::SetColor(CColorManager::GetColorName(45), u"2B3038");
    FillRectWithColour(CBigRect(0, 0, 260, 120), 0x141619);
    // Eight rows of 17 pixels need 136, more than the list's height, so the content does not fit.
    Fill(8);
    list->SetSelectedIndex(1, false);
    list->SetRenamable(true);
    list->GetList().BeginRename();
    list->GetList().CharInput(u'M', 0, nullptr);
    list->GetList().CharInput(u'y', 0, nullptr);
    list->SetSelectedIndex(1, false);
    BeginWindowDrawing();
    // Attach comes before drawing and is paired with the Detach after the comparison, while the
    // list still exists.
    list->Attach(nullptr);
    list->Draw();
    EndWindowDrawing();
    ExpectMatchesGolden(*canvas, "list_box.png");
    list->Detach(nullptr);
}

}  // namespace

// Arrow keys move from wherever the selection stands: with none, up picks the first row, and a selection
// left past the end by a removal is pulled back to the last row.
TEST_F(ListBoxTest, ArrowsRecoverFromNoOrAStaleSelection)
{
    Fill(3);
    CGUIListBox& box = list->GetList();
    box.ResetSelection();
    log.entries.clear();
    EXPECT_TRUE(box.KeyDown(126, 0, nullptr));
    EXPECT_EQ(list->GetSelectedIndex(), 0);
    list->SetSelectedIndex(2, false);
    // Removing from the end keeps the remaining indices valid: row 2 goes first, then row 1, and
    // row 0 stays.
    list->RemoveItem(list->GetItemAt(2));
    list->RemoveItem(list->GetItemAt(1));
    EXPECT_EQ(list->GetSelectedIndex(), 2);  // callers fix it up; the keys must still work meanwhile
    EXPECT_TRUE(box.KeyDown(125, 0, nullptr));
    // One row is left, so the stale 2 becomes 0 and is announced. The removals themselves add
    // nothing to the log.
    EXPECT_EQ(list->GetSelectedIndex(), 0);
    EXPECT_EQ(Sent(), (std::vector<std::pair<int, intptr_t>>{{kSelect, 0}, {kSelect, 2}, {kSelect, 0}}));
}
