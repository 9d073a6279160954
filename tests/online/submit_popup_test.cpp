// The submit confirmation popup (Return yes, Escape no, the "don't ask again" box answers 0, other keys
// leave it open, a release answers with the button that was pressed) and the playlist service's consent: asked before the first upload, remembered across
// runs once given, and asked again only while the box was left off.

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/preferences.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/song_review_manager.h"
#include "online/playlist_service.h"
#include "platform/canvas.h"
#include "screens/library/gui_submit_spins_popup.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/toolkit3_hooks.h"
#include "tests/support/temp_folder.h"

#include "foundation/preferences_testing.h"

namespace {

class SubmitPopupTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The preferences go to the test's own folder, never the real home.
        home.UseAsHome();
        ResetPreferencesForTesting();
        canvas = std::make_unique<platform::PlatformCanvas>(800, 400);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        SetGUIHooks(&hooks);
        manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 800, 400));
        gLayoutManager = manager.get();
    }
    void TearDown() override
    {
        gLayoutManager = nullptr;
        manager.reset();
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        ResetPreferencesForTesting();
        GuiTest::TearDown();
    }
    TempFolder home;
    std::unique_ptr<platform::PlatformCanvas> canvas;
    PointerHooks hooks;
    std::unique_ptr<CGUILayoutManager> manager;
};

TEST_F(SubmitPopupTest, ReturnAnswersYesEscapeNoAndTheBoxStopsTheQuestion)
{
    Watch(kSubmitMySpinsPopupYes);
    Watch(kSubmitMySpinsPopupNo);
    CGUISubmitSpinsPopup popup;
    popup.SetYesMessage(kSubmitMySpinsPopupYes);
    popup.SetNoMessage(kSubmitMySpinsPopupNo);
    struct Case {
        bool key;
        uint16_t code;
        bool tick;
        int answer;  // the message
        intptr_t value;
    } cases[] = {{true, 36, false, kSubmitMySpinsPopupYes, 1},
                 {true, 53, false, kSubmitMySpinsPopupNo, 1},
                 {true, 36, true, kSubmitMySpinsPopupYes, 0},
                 {false, u'n', false, kSubmitMySpinsPopupNo, 1},
                 {false, u'Y', true, kSubmitMySpinsPopupYes, 0}};
    for (const Case& c : cases) {
        log.entries.clear();
        SendAppMessage(kSubmitMySpinsPopup, 0, nullptr);
        ASSERT_TRUE(popup.IsOpen());
        EXPECT_EQ(hooks.modal, &popup);
        ExpectRect(&popup, 200, 112, 400, 175);
        EXPECT_FALSE(popup.GetCheckBox()->GetState());  // every question starts with the box off
        // A key that answers nothing leaves the question open.
        EXPECT_TRUE(popup.KeyDown(0, 0, nullptr));
        EXPECT_TRUE(popup.IsOpen());
        if (c.tick) {
            const CBigRect box = popup.GetCheckBox()->GetBounds();
            GUIPoint onBox{int16_t(box.top + 2), int16_t(box.left + 2)};
            popup.MouseDown(&onBox, 0);
            EXPECT_TRUE(popup.GetCheckBox()->GetState());
        }
        if (c.key)
            popup.KeyDown(c.code, 0, nullptr);
        else
            popup.CharInput(char16_t(c.code), 0, nullptr);
        EXPECT_FALSE(popup.IsOpen());
        EXPECT_EQ(hooks.modal, nullptr);
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].id, c.answer);
        EXPECT_EQ(log.entries[0].value, c.value);
    }
}

TEST_F(SubmitPopupTest, AReleaseAnswersWithTheButtonThatWasPressed)
{
    Watch(kSubmitMySpinsPopupYes);
    Watch(kSubmitMySpinsPopupNo);
    CGUISubmitSpinsPopup popup;
    popup.SetYesMessage(kSubmitMySpinsPopupYes);
    popup.SetNoMessage(kSubmitMySpinsPopupNo);
    auto inside = [](CGUIElement* element) {
        const CBigRect r = element->GetBounds();
        return GUIPoint{int16_t(r.top + 2), int16_t(r.left + 2)};
    };
    enum Where { kBox, kYes, kNo, kText };
    struct Case {
        Where down, up;
        int answer;  // 0: the question stays open
    } cases[] = {{kBox, kYes, 0},
                 {kText, kNo, 0},
                 {kYes, kText, kSubmitMySpinsPopupYes},
                 {kNo, kYes, kSubmitMySpinsPopupNo},
                 {kYes, kYes, kSubmitMySpinsPopupYes}};
    for (const Case& c : cases) {
        log.entries.clear();
        SendAppMessage(kSubmitMySpinsPopup, 0, nullptr);
        ASSERT_TRUE(popup.IsOpen());
        auto at = [&](Where where) {
            const CBigRect r = popup.GetBounds();
            return where == kBox   ? inside(popup.GetCheckBox())
                   : where == kYes ? inside(popup.GetYesButton())
                   : where == kNo  ? inside(popup.GetNoButton())
                                   : GUIPoint{int16_t(r.top + 20), int16_t(r.left + 20)};
        };
        GUIPoint down = at(c.down), up = at(c.up);
        popup.MouseDown(&down, 0);
        popup.MouseUp(&up, 0);
        if (c.answer == 0) {
            EXPECT_TRUE(popup.IsOpen()) << c.down << " " << c.up;
            EXPECT_TRUE(log.entries.empty());
            popup.KeyDown(53, 0, nullptr);
        } else {
            EXPECT_FALSE(popup.IsOpen());
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].id, c.answer) << c.down << " " << c.up;
        }
    }
}

TEST_F(SubmitPopupTest, ConsentIsAskedFirstAndRemembered)
{
    Watch(kSubmitMySpinsPopup);
    CSongReviewManager history;
    // No service may be reached from this test: the address is refused before anything is sent.
    SetPreferenceString(u"spins_scheme", u"http", 1);
    SetPreferenceString(u"spins_url", u"example.com", 1);
    {
        CPlaylistService service(&history, std::string());
        SendAppMessage(kSubmitMySpins, 0, nullptr);
        EXPECT_EQ(log.Count(kSubmitMySpinsPopup), 1);
        EXPECT_TRUE(service.GetPopup()->IsOpen());
        EXPECT_EQ(service.GetUploader(), nullptr);
        service.GetPopup()->KeyDown(53, 0, nullptr);  // no: nothing starts, nothing is remembered
        EXPECT_EQ(service.GetUploader(), nullptr);
        SendAppMessage(kSubmitMySpins, 0, nullptr);
        EXPECT_EQ(log.Count(kSubmitMySpinsPopup), 2);
        // Yes with "don't ask again": the upload starts.
        const CBigRect box = service.GetPopup()->GetCheckBox()->GetBounds();
        GUIPoint onBox{int16_t(box.top + 2), int16_t(box.left + 2)};
        service.GetPopup()->MouseDown(&onBox, 0);
        service.GetPopup()->KeyDown(36, 0, nullptr);
        ASSERT_NE(service.GetUploader(), nullptr);
        EXPECT_FALSE(service.GetUploader()->IsLive());
        SendAppMessage(kSubmitMySpins, 0, nullptr);  // pressed again: cancelled
        EXPECT_EQ(service.GetUploader(), nullptr);
    }
    int consent = 0;
    EXPECT_TRUE(GetPreferenceInt(u"playlists_consent", &consent, 1));
    EXPECT_EQ(consent, 1);
    {
        // The next run asks no more for batch uploads, but still for the first live session.
        CPlaylistService service(&history, std::string());
        SendAppMessage(kSubmitMySpins, 0, nullptr);
        EXPECT_EQ(log.Count(kSubmitMySpinsPopup), 2);
        EXPECT_NE(service.GetUploader(), nullptr);
        SendAppMessage(kSubmitMySpins, 0, nullptr);
        SendAppMessage(kLiveSession, 0, nullptr);
        EXPECT_EQ(log.Count(kSubmitMySpinsPopup), 3);
        EXPECT_EQ(service.GetUploader(), nullptr);
    }
}

TEST_F(SubmitPopupTest, TheLiveButtonIsLitOnlyWhileLiveUploadsRun)
{
    auto owned = std::make_unique<CGUIButton>();  // registered widgets stay their creator's
    CGUIButton& live = *owned;
    live.SetName(u"Live Session Button");
    manager->RegisterElement(&live);
    CSongReviewManager history;
    SetPreferenceString(u"spins_scheme", u"http", 1);
    SetPreferenceString(u"spins_url", u"example.com", 1);
    CPlaylistService service(&history, std::string());
    // The toggle is lit by the press; declining the question puts it out again.
    live.SetState(true);
    SendAppMessage(kLiveSession, 1, &live);
    ASSERT_TRUE(service.GetPopup()->IsOpen());
    service.GetPopup()->KeyDown(53, 0, nullptr);
    EXPECT_EQ(service.GetUploader(), nullptr);
    EXPECT_FALSE(live.GetState());
    // Yes starts the live uploads: the button stays lit.
    live.SetState(true);
    SendAppMessage(kLiveSession, 1, &live);
    service.GetPopup()->KeyDown(36, 0, nullptr);
    ASSERT_NE(service.GetUploader(), nullptr);
    EXPECT_TRUE(service.GetUploader()->IsLive());
    EXPECT_TRUE(live.GetState());
    SendAppMessage(kLayoutManagerCleanUp, 0, nullptr);  // the uploads stop with the layout
    EXPECT_EQ(service.GetUploader(), nullptr);
    EXPECT_FALSE(live.GetState());
    gLayoutManager = nullptr;
    manager.reset();
}

// An upload stopped by switching the online playlists (or their live uploads) off gives the buttons
// back as a finished one does: the live button takes presses again and the export button is told
// that nothing runs.
TEST_F(SubmitPopupTest, SwitchingThePlaylistsOffGivesTheButtonsBack)
{
    auto owned = std::make_unique<CGUIButton>();
    CGUIButton& live = *owned;
    live.SetName(u"Live Session Button");
    manager->RegisterElement(&live);
    Watch(kDisableSpinsButton);
    CSongReviewManager history;
    SetPreferenceString(u"spins_scheme", u"http", 1);
    SetPreferenceString(u"spins_url", u"example.com", 1);
    SetPreferenceInt(u"playlists_consent", 1, 1);
    SetPreferenceInt(u"DisplayPlaylistPopup", 0, 1);
    SetPreferenceInt(u"DisplayLivePopup", 0, 1);
    CPlaylistService service(&history, std::string());

    struct Case {
        const char* what;
        int start;
        int switchOff;
    };
    for (const Case& c : {Case{"batch, playlists off", kSubmitMySpins, kEnablePlaylists},
                          Case{"live, playlists off", kLiveSession, kEnablePlaylists},
                          Case{"live, live playlists off", kLiveSession, kEnableLivePlaylists}}) {
        SCOPED_TRACE(c.what);
        SendAppMessage(c.start, 1, nullptr);
        ASSERT_NE(service.GetUploader(), nullptr);
        const size_t before = log.entries.size();
        SendAppMessage(c.switchOff, 0, nullptr);
        EXPECT_EQ(service.GetUploader(), nullptr);
        EXPECT_FALSE(live.IsDisabled());
        ASSERT_GT(log.entries.size(), before);
        EXPECT_EQ(log.entries.back().id, kDisableSpinsButton);
        EXPECT_EQ(log.entries.back().value, 0);
    }
    gLayoutManager = nullptr;
    manager.reset();
}

}  // namespace
