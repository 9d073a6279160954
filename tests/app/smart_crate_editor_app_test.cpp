// The smart-crate editor in the running program: "+ SMART CRATE" opens it, Add Rule adds rows beyond
// the rules panel's height and shows each one it adds, the wheel and the panel's scroll bar scroll the
// rows, a click on a row brought into view by scrolling reaches that row, and Save writes the rows left
// into a new smart crate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/scratch.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_panel.h"
#include "gui/gui_scroll_bar.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/crate_manager.h"
#include "library/smart_crate.h"
#include "platform/canvas.h"
#include "screens/library/gui_smart_crate_editor.h"

namespace {

using apptest::Centre;
using apptest::Settle;

constexpr int kArtistField = 2;  // the field menu's "artist": rules that test text
constexpr int kWheelStep = 17;   // one step of the wheel, as the window delivers it

void Click(const GUIPoint& at)
{
    gScratch->MouseDown(at.h, at.v, 0);
    gScratch->MouseUp(at.h, at.v);
    Settle();
}

std::u16string RuleText(int i) { return u"rule " + std::u16string(1, char16_t(u'a' + i)); }

class SmartCrateEditorApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1024, 700));
        ASSERT_TRUE(InitPlatformLayer(&m_canvas));
        Settle();
    }
    void TearDown() override
    {
        ShutdownApplication();
        ShutdownPlatformLayer();  // the canvas goes with the test
        ShutdownProcessServices();
    }
    apptest::ScratchHome home;

private:
    platform::PlatformCanvas m_canvas{1024, 700};
};

}  // namespace

TEST_F(SmartCrateEditorApp, RulesScrollAndAClickReachesTheRowScrolledIntoView)
{
    CGUIElement* add = gLayoutManager->FindElement(u"Add Smart Crate Button");
    ASSERT_NE(add, nullptr);
    Click(Centre(add->GetBounds()));
    auto* editor = dynamic_cast<CGUISmartCrateEditPopup*>(GetGUIHooks().GetModalElement());
    ASSERT_NE(editor, nullptr) << "+ SMART CRATE opens the rule editor over the window";
    ASSERT_TRUE(editor->IsOpen());
    CGUIPanel* panel = editor->GetRulesPanel();
    CGUIScrollBar* bar = panel->GetVerticalScrollBar();
    ASSERT_NE(bar, nullptr);
    const CBigRect view = panel->ContentViewRect();
    auto seen = [&](int i) {
        const CBigRect r = editor->GetRule(i)->GetBounds();
        return r.top >= view.top && r.bottom <= view.bottom;
    };
    auto top = [&](int i) { return editor->GetRule(i)->GetBounds().top; };

    // Twelve rows, more than the panel shows; each one added is brought into view.
    for (int i = 0; i < 12; ++i) {
        Click(Centre(editor->GetAddRule()->GetBounds()));
        ASSERT_EQ(editor->GetRuleCount(), i + 1);
        EXPECT_TRUE(seen(i)) << i;
        editor->GetRule(i)->ChooseField(kArtistField);
        editor->GetRule(i)->SetValue(RuleText(i).c_str());
    }
    EXPECT_FALSE(seen(0));
    // A row's value box shows its caret only while the row has the keyboard.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(editor->GetRule(i)->GetValueBox()->HasFocus(), editor->GetRule(i)->HasFocus()) << i;

    // The thumb dragged to the top of its track shows the first row at the top of the view.
    const GUIPoint thumb = Centre(bar->GetThumb());
    gScratch->MouseDown(thumb.h, thumb.v, 0);
    gScratch->MouseDrag(thumb.h, bar->GetTrack().top - 5);
    gScratch->MouseUp(thumb.h, bar->GetTrack().top - 5);
    Settle();
    EXPECT_EQ(top(0), view.top);
    EXPECT_FALSE(seen(11));

    // Four steps of the wheel down over the rows move them by four steps.
    const int hidden = 7;  // the first row not wholly in view at the top
    ASSERT_FALSE(seen(hidden));
    const GUIPoint over = Centre(view);
    EXPECT_TRUE(gScratch->VerticalWheel(over.h, over.v, -4 * kWheelStep));
    Settle();
    EXPECT_EQ(top(0), view.top - 4 * kWheelStep);
    ASSERT_TRUE(seen(hidden));
    EXPECT_FALSE(panel->IsDirty()) << "drawn once scrolled, and then left alone by the ticks";

    // The delete button of the row the wheel brought in deletes that row and no other.
    CGUISmartCrateRule* victim = editor->GetRule(hidden);
    Click(Centre(victim->GetDeleteButton()->GetBounds()));
    ASSERT_EQ(editor->GetRuleCount(), 11);
    for (int i = 0; i < editor->GetRuleCount(); ++i)
        EXPECT_EQ(editor->GetRule(i)->GetValue(), RuleText(i < hidden ? i : i + 1)) << i;

    // A click on the track below the thumb pages toward the end: the last row shows at the bottom.
    const CBigRect track = bar->GetTrack();
    const int below = (bar->GetThumb().bottom + 5 + track.bottom) / 2 + 1;
    ASSERT_LT(below, track.bottom) << "the track shows below the thumb";
    const GUIPoint page{int16_t(below), int16_t((track.left + track.right) / 2)};
    Click(page);
    EXPECT_EQ(editor->GetRule(10)->GetBounds().bottom, view.bottom);

    // Save writes the eleven rows into a new smart crate, in order.
    Click(Centre(editor->GetSave()->GetBounds()));
    EXPECT_FALSE(editor->IsOpen());
    auto* crate = dynamic_cast<CSmartCrate*>(gCrateManager->FindCrate(CWideString(u"crate 1")));
    ASSERT_NE(crate, nullptr);
    std::vector<std::u16string> saved;
    crate->ForEachRule([&](CSmartCrateRule* rule) {
        if (auto* text = dynamic_cast<CSmartCrateStringRule*>(rule))
            saved.push_back(text->GetEnteredValue().GetString() ? text->GetEnteredValue().GetString() : u"");
    });
    std::vector<std::u16string> expected;
    for (int i = 0; i < 12; ++i)
        if (i != hidden)
            expected.push_back(RuleText(i));
    EXPECT_EQ(saved, expected);
}

namespace {

struct WindowCase {
    int width, height, profile;
};

class SmartCrateEditorOverTheWindow : public ::testing::TestWithParam<WindowCase> {};

// The brightest channel of the window's pixels inside (or outside) a rectangle.
int Brightest(const platform::PlatformCanvas& canvas, const CBigRect& r, bool inside)
{
    int brightest = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) {
            const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            if (in != inside)
                continue;
            const uint32_t p = canvas.GetPixel(x, y);
            brightest = std::max({brightest, int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)});
        }
    return brightest;
}

}  // namespace

// The editor opens centred on the window, whatever its size, and the window around it is dimmed (nothing
// beneath lights it up while the editor is open); Cancel brings the window back at full brightness.
TEST_P(SmartCrateEditorOverTheWindow, OpensCentredOverADimmedWindow)
{
    const WindowCase c = GetParam();
    apptest::ScratchHome home;
    platform::PlatformCanvas canvas(c.width, c.height);
    InitProcessServices();
    StartApplication(CBigRect(0, 0, c.width, c.height));
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CColorManager::SelectProfile(c.profile);
    Settle();
    gLayoutManager->Redraw();
    const auto tick = [] {
        Settle();
        gLayoutManager->DrawFrame();
    };
    tick();
    CGUIElement* add = gLayoutManager->FindElement(u"Add Smart Crate Button");
    ASSERT_NE(add, nullptr);
    const CBigRect addBounds = add->GetBounds();
    const CBigRect window(0, 0, c.width, c.height);
    const int bright = Brightest(canvas, window, true);
    ASSERT_GT(bright, 0xC0) << "the window's brightest pixel before";
    Click(Centre(addBounds));
    auto* editor = dynamic_cast<CGUISmartCrateEditPopup*>(GetGUIHooks().GetModalElement());
    ASSERT_NE(editor, nullptr);
    const CBigRect r = editor->GetBounds();
    EXPECT_LE(std::abs(r.left - (c.width - r.right)), 1) << r.left << " to " << r.right;
    EXPECT_LE(std::abs(r.top - (c.height - r.bottom)), 1) << r.top << " to " << r.bottom;
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_GT(Brightest(canvas, r, true), 0xC0) << "the editor's texts are bright";
    EXPECT_LE(Brightest(canvas, r, false), 0x7F) << "the window around the editor is dimmed";
    // A rule typed with live update on refills the track list beneath: it stays dimmed.
    Click(Centre(editor->GetAddRule()->GetBounds()));
    editor->GetRule(0)->ChooseField(kArtistField);
    Click(Centre(editor->GetRule(0)->GetValueBox()->GetBounds()));
    for (char16_t key : std::u16string(u"test")) {
        gScratch->HandleCharacter(key, 0);
        tick();
    }
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_LE(Brightest(canvas, r, false), 0x7F) << "the window around the editor stays dimmed";
    // Every widget beneath asked to draw: none lights the dimmed window.
    gLayoutManager->InvalidateWindow();
    tick();
    EXPECT_LE(Brightest(canvas, r, false), 0x7F) << "widgets beneath drawn again stay dimmed";
    // A display beneath that writes the window's pixels straight (past the clip) is not shown either.
    BeginWindowDrawing();
    for (int x = 0; x < r.left; ++x)
        GetWindowContentPixels()[x] = 0xFFFFFF;
    canvas.AddDirty({0, 0, r.left, 1});
    EndWindowDrawing();
    FlushDirtyRegion();
    EXPECT_LE(Brightest(canvas, r, false), 0x7F) << "a straight write beneath stays dimmed";
    Click(Centre(editor->GetCancel()->GetBounds()));
    EXPECT_FALSE(editor->IsOpen());
    EXPECT_TRUE(gScratch->IsWindowActive()) << "the closed editor leaves the window active";
    tick();
    EXPECT_EQ(Brightest(canvas, window, true), bright) << "the window is bright again";
    ShutdownApplication();
    ShutdownPlatformLayer();
    ShutdownProcessServices();
}

INSTANTIATE_TEST_SUITE_P(SizesAndProfiles, SmartCrateEditorOverTheWindow,
                         ::testing::Values(WindowCase{1024, 700, 1}, WindowCase{1024, 700, 0},
                                           WindowCase{1920, 1080, 1}, WindowCase{1920, 1080, 0}));
