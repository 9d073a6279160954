// The migration question: centred and modal; a button decides only when released where it was pressed;
// Copy carries the box's state, a release outside unticks it; Move is off for an iTunes song; Escape
// answers Cancel so the migrator never waits; a second open while it is open changes nothing.

#include "bus/app_message_ids.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "platform/canvas.h"
#include "screens/library/gui_library_migrator_popup.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/toolkit3_hooks.h"

namespace {

// Fixture that opens the popup through app messages on an 800 by 400 window, drives it by direct
// mouse and key calls, and reads its answers back from the log. The three answer ids are watched,
// so a test can check both which answer was sent and that exactly one was.
class MigratorPopupTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(800, 400);
        // A failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        SetGUIHooks(&hooks);
        manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 800, 400));
        gLayoutManager = manager.get();
        for (int id :
             {int(kLibraryMigratorPopupCopy), int(kLibraryMigratorPopupMove), int(kLibraryMigratorPopupCancel)})
            Watch(id);
    }
    void TearDown() override
    {
        // The global goes to null before the manager it points to is destroyed, so it never
        // dangles. The hooks and canvas go after the manager, the reverse of SetUp.
        gLayoutManager = nullptr;
        manager.reset();
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    static GUIPoint On(CGUIElement* e)
    {
        const CBigRect r = e->GetBounds();
        // GUIPoint takes the vertical coordinate first. For bounds at left 250, top 145, sized 300
        // by 110, the centre is {200, 400}.
        return GUIPoint{int16_t(r.top + r.Height() / 2), int16_t(r.left + r.Width() / 2)};
    }
    // Press and release points are separate so that a test can press on one button and let go on
    // another.
    void Click(CGUILibraryMigratorPopup& popup, GUIPoint down, GUIPoint up)
    {
        popup.MouseDown(&down, 0);
        popup.MouseUp(&up, 0);
    }

    std::unique_ptr<platform::PlatformCanvas> canvas;
    PointerHooks hooks;
    std::unique_ptr<CGUILayoutManager> manager;
};

TEST_F(MigratorPopupTest, EachButtonAnswersOnceReleasedOnItAndThePopupCloses)
{
    CGUILibraryMigratorPopup popup;
    struct Case {
        // A getter rather than a button, so one table row can name its button before the loop has
        // opened the popup.
        CGUIButton* (CGUILibraryMigratorPopup::*button)() const;
        bool tick;
        int message;
        intptr_t value;
    } cases[] = {{&CGUILibraryMigratorPopup::GetCopyButton, false, kLibraryMigratorPopupCopy, 0},
                 {&CGUILibraryMigratorPopup::GetCopyButton, true, kLibraryMigratorPopupCopy, 1},
                 {&CGUILibraryMigratorPopup::GetMoveButton, true, kLibraryMigratorPopupMove, 0},
                 {&CGUILibraryMigratorPopup::GetCancelButton, false, kLibraryMigratorPopupCancel, 0}};
    for (const Case& c : cases) {
        // One popup serves every case, so the previous answer must go before the counts below mean
        // anything.
        log.entries.clear();
        SendAppMessage(kLibraryMigratorPopup, 0, nullptr);
        ASSERT_TRUE(popup.IsOpen());
        EXPECT_EQ(hooks.modal, &popup);
        // Centred: (800 - 300) / 2 = 250 and (400 - 110) / 2 = 145.
        ExpectRect(&popup, 250, 145, 300, 110);
        // The third case proves this, since the second one closed the popup with the box ticked.
        EXPECT_FALSE(popup.GetCheckBox()->GetState()) << "every question starts with the box off";
        // The buttons sit side by side inside the popup without touching.
        const CBigRect copy = popup.GetCopyButton()->GetBounds(), move = popup.GetMoveButton()->GetBounds(),
                       cancel = popup.GetCancelButton()->GetBounds();
        // The row keeps 35 pixels free at both ends: 250 + 35 = 285 and 550 - 35 = 515.
        EXPECT_EQ(copy.left, 285);
        EXPECT_LT(copy.right, move.left);
        EXPECT_LT(move.right, cancel.left);
        EXPECT_EQ(cancel.right, 515);
        if (c.tick)
            Click(popup, On(popup.GetCheckBox()), On(popup.GetCheckBox()));
        EXPECT_EQ(popup.GetCheckBox()->GetState(), c.tick);
        CGUIButton* button = (popup.*c.button)();
        // Pressed here, released on another button: nothing is decided.
        Click(popup, On(button), On(button == popup.GetCopyButton() ? popup.GetCancelButton() : popup.GetCopyButton()));
        EXPECT_TRUE(popup.IsOpen());
        EXPECT_TRUE(log.entries.empty());
        Click(popup, On(button), On(button));
        EXPECT_FALSE(popup.IsOpen());
        EXPECT_EQ(hooks.modal, nullptr);
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].id, c.message);
        // Only Copy reports the tick: the Move case ticks the box too and still expects 0. The 1
        // for Copy also shows that the tick survived the stray release before it.
        EXPECT_EQ(log.entries[0].value, c.value);
    }
}

TEST_F(MigratorPopupTest, ITunesSongsDisableMoveOutsideUnticksAndEscapeAnswersCancel)
{
    CGUILibraryMigratorPopup popup;
    // The value 1 marks an iTunes song.
    SendAppMessage(kLibraryMigratorPopup, 1, nullptr);
    ASSERT_TRUE(popup.IsOpen());
    EXPECT_TRUE(popup.GetMoveButton()->IsDisabled());
    Click(popup, On(popup.GetMoveButton()), On(popup.GetMoveButton()));
    EXPECT_TRUE(popup.IsOpen()) << "a disabled Move cannot decide";

    Click(popup, On(popup.GetCheckBox()), On(popup.GetCheckBox()));
    ASSERT_TRUE(popup.GetCheckBox()->GetState());
    // The popup spans 250 to 550 across and 145 to 255 down, so this point misses it. No press
    // precedes the release; the release alone unticks the box.
    GUIPoint outside{5, 5};
    popup.MouseUp(&outside, 0);
    EXPECT_FALSE(popup.GetCheckBox()->GetState());
    EXPECT_TRUE(popup.IsOpen());

    // The value 0 would enable Move if this open were taken, so Move staying disabled shows that
    // it was ignored.
    SendAppMessage(kLibraryMigratorPopup, 0, nullptr);
    EXPECT_TRUE(popup.GetMoveButton()->IsDisabled()) << "a second open while open changes nothing";
    EXPECT_TRUE(popup.CharInput(u'c', 0, nullptr)) << "keys are swallowed";
    EXPECT_TRUE(popup.IsOpen());
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(popup.KeyDown(53, 0, nullptr));
    EXPECT_FALSE(popup.IsOpen());
    EXPECT_EQ(hooks.modal, nullptr);
    ASSERT_EQ(log.entries.size(), 1u) << "Escape answers, or the migrator would keep its queue waiting";
    EXPECT_EQ(log.entries[0].id, int(kLibraryMigratorPopupCancel));
    EXPECT_EQ(log.entries[0].value, 0);
    log.entries.clear();

    // Once closed, the popup takes the new value, so the disabled Move does not carry over to the
    // next question.
    SendAppMessage(kLibraryMigratorPopup, 0, nullptr);
    EXPECT_FALSE(popup.GetMoveButton()->IsDisabled());
}

}  // namespace
