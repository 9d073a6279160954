// The status line's notices on an injected clock: display time and fade, queueing one per pass,
// urgent notices cutting in, ending a notice early, and the colour profile's text colour.
#include "bus/app_message_ids.h"
#include "gui/gui_progress_bar.h"
#include "gui/status_bar.h"
#include "gui_test_support.h"

#include <memory>
#include <string>

namespace {

class StatusBarTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        CColorManager::SetProfile(0);
        box = std::make_unique<CGUIProgressBarWithText>();
        bar = std::make_unique<CStatusBarManager>(box.get());
        text = CColorManager::GetColor(CColorManager::FindColor(u"kRGBUnselectedText"));
        background = CColorManager::GetColor(0);
    }
    void TearDown() override
    {
        bar.reset();
        box.reset();
        GuiTest::TearDown();
    }
    // One pass of the task `ms` after the previous one.
    void Pass(uint32_t ms)
    {
        g_testNow += ms;
        bar->Run();
    }
    std::u16string Shown() { return box->GetMessage(); }

    std::unique_ptr<CGUIProgressBarWithText> box;
    std::unique_ptr<CStatusBarManager> bar;
    uint32_t text = 0, background = 0;
};

TEST_F(StatusBarTest, ANoticeShowsForItsTimeAndFadesDuringItsLastSecond)
{
    EXPECT_EQ(bar->GetPriority(0), 0.0f) << "nothing to show: the task rests";
    bar->AddMessage(u"Import complete", false, 0, 3000);
    EXPECT_EQ(bar->GetPriority(0), 1.0f);
    Pass(0);
    EXPECT_EQ(Shown(), u"Import complete");
    Pass(1900);
    EXPECT_EQ(box->GetTextColor(), text) << "fully visible for about two seconds";
    Pass(200);  // 2100 ms: the fade has begun
    EXPECT_EQ(box->GetTextColor(), text) << "the fade starts at this pass";
    Pass(500);
    const uint32_t mid = box->GetTextColor();
    EXPECT_NE(mid, text);
    EXPECT_NE(mid, background);
    Pass(500);  // 3100 ms
    EXPECT_EQ(Shown(), u"");
    Pass(16);
    EXPECT_EQ(box->GetTextColor(), text) << "the next notice starts in the plain colour";
    EXPECT_EQ(bar->GetPriority(0), 0.0f);
}

// The batch analysers write their state line into the same bar: a notice shows over it, and the line
// shows again once the notice's time is up (a state change meanwhile is what shows then).
TEST_F(StatusBarTest, ABackgroundTaskLineShowsAgainAfterANotice)
{
    box->SetProgressText(u"processing 1 of 3");
    EXPECT_EQ(Shown(), u"processing 1 of 3");
    bar->AddMessage(u"Writing Tags: /music/a.mp3", false, 0, 3000);
    Pass(0);
    EXPECT_EQ(Shown(), u"Writing Tags: /music/a.mp3");
    box->SetProgressText(u"all files have been analyzed");
    EXPECT_EQ(Shown(), u"Writing Tags: /music/a.mp3") << "the notice keeps the line for its time";
    Pass(3000);
    EXPECT_EQ(Shown(), u"all files have been analyzed");
}

TEST_F(StatusBarTest, ShortNoticesDoNotFadeAndQueuedOnesFollowOnePerPass)
{
    bar->AddMessage(u"short", false, 0, 1000);
    Pass(0);
    Pass(999);
    EXPECT_EQ(box->GetTextColor(), text) << "a notice of a second or less does not fade";
    Pass(1);
    EXPECT_EQ(Shown(), u"");

    for (const char16_t* t : {u"one", u"two", u"three"})
        bar->AddMessage(t, false, 0, 3000);
    Pass(10);
    EXPECT_EQ(Shown(), u"one");
    Pass(10);
    EXPECT_EQ(Shown(), u"two");
    Pass(10);
    EXPECT_EQ(Shown(), u"three");
    EXPECT_EQ(bar->GetWaitingCount(), 0);
    Pass(2900);
    EXPECT_EQ(Shown(), u"three") << "the last one stays for its display time";
    Pass(100);
    EXPECT_EQ(Shown(), u"");
}

TEST_F(StatusBarTest, AnUrgentNoticeCutsInAndTheInterruptedOneIsNotShownAgain)
{
    bar->AddMessage(u"normal", false, 0, 3000);
    Pass(0);
    bar->AddMessage(u"URGENT", true, 0, 1000);
    EXPECT_EQ(Shown(), u"URGENT") << "at once, before the next pass";
    bar->AddMessage(u"waiting", false, 0, 3000);
    Pass(500);
    EXPECT_EQ(Shown(), u"URGENT") << "a waiting notice does not replace the urgent one";
    EXPECT_EQ(bar->GetWaitingCount(), 1) << "nor is it taken unseen";
    Pass(500);
    EXPECT_EQ(Shown(), u"") << "the urgent notice's time is up: the line is cleared";
    Pass(10);
    EXPECT_EQ(Shown(), u"waiting");
}

TEST_F(StatusBarTest, AnEmptyTextEndsTheNoticeOrSkipsToTheNextOne)
{
    bar->AddMessage(u"fading", false, 0, 3000);
    Pass(0);
    bar->AddMessage(u"", false, 0, 3000);
    Pass(10);
    Pass(500);
    EXPECT_NE(box->GetTextColor(), text) << "fading out over the next second";
    Pass(1000);
    EXPECT_EQ(Shown(), u"");

    bar->AddMessage(u"first", false, 0, 3000);
    Pass(0);
    bar->AddMessage(u"second", false, 0, 3000);
    bar->AddMessage(nullptr, false, 0, 3000);
    Pass(10);
    EXPECT_EQ(Shown(), u"second");
}

// A controller button pressed thousands of times, or notices posted faster than they can be read:
// the same text does not queue twice in a row, and only the latest notices wait.
TEST_F(StatusBarTest, RepeatedNoticesJoinAndOnlyTheLatestWait)
{
    bar->AddMessage(u"Sync requires tracks with bpm on both decks.", false, 0, 3000);
    Pass(0);
    for (int i = 0; i < 1000; ++i)
        bar->AddMessage(u"Sync requires tracks with bpm on both decks.", false, 0, 3000);
    EXPECT_EQ(bar->GetWaitingCount(), 1) << "shown once more after the one showing, not 1000 times";
    bar->AddMessage(u"other", false, 0, 3000);
    bar->AddMessage(u"Sync requires tracks with bpm on both decks.", false, 0, 3000);
    bar->AddMessage(u"Sync requires tracks with bpm on both decks.", false, 0, 3000);
    EXPECT_EQ(bar->GetWaitingCount(), 3) << "a text repeats once something else came between";

    for (int i = 0; i < 1000; ++i)
        bar->AddMessage(i % 2 ? u"odd" : u"even", false, 0, 3000);
    EXPECT_EQ(bar->GetWaitingCount(), int(CStatusBarManager::kMaxWaiting));
    Pass(10);
    EXPECT_EQ(Shown(), u"even") << "the oldest waiting made room for the newest";
}

TEST_F(StatusBarTest, AColourProfileChangeGivesTheNewTextColour)
{
    CColorManager::SetProfile(1);
    CColorManager::SetColor(u"kRGBUnselectedText", u"12AB34");
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(box->GetTextColor(), 0x12AB34u);
    EXPECT_EQ(bar->GetTextColour(), 0x12AB34u);
}

TEST_F(GuiTest, WithoutAStatusWidgetNoticesWaitAndNothingIsShown)
{
    CStatusBarManager bar(nullptr);
    bar.AddMessage(u"nobody sees this", false, 0, 3000);
    bar.Run();
    EXPECT_EQ(bar.GetWaitingCount(), 1);
}

}  // namespace
