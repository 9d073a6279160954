// The deck view the connection control keeps and publishes: which view a request gives with and
// without a controller, the stored setting it starts from, and the toggle inputs.

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "bus/userio_message_data.h"
#include "controls/deck_view_control.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "gui/color_manager.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/null_hooks.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

int g_hardwareDecks = 0;
int HardwareDecks() { return g_hardwareDecks; }

class DeckViewControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home.UseAsHome();
        ResetPreferencesForTesting();
        nuvio_test::CreateBusSingletons();
        g_hardwareDecks = 0;
    }
    void TearDown() override
    {
        nuvio_test::DeleteBusSingletons();
        ResetPreferencesForTesting();
    }
    static void Send(int event, int value, int property = 0)
    {
        SendUserIOMessage(event, NewUserIOIntMessage(event, kDefaultDecks, 0, value, property));
    }
    static int Published(CUserIOConnectionControl& control, int deck, int property)
    {
        UserIO_MessageData* record = control.GetOutput(nullptr, kLayoutOptions, deck, property);
        const int value = record ? record->GetInt() : -1;
        delete record;
        return value;
    }

    TempFolder home;
};

TEST_F(DeckViewControlTest, RequestedViewsFollowTheDecksThereAre)
{
    struct Case {
        int hardwareDecks;  // 0: no controller
        int requested;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 1}, {0, 2, 2},   // the screen drives all four decks itself
        {2, 2, 0}, {2, 1, 1},              // a 2-deck controller has no 4-deck view
        {4, 2, 2}, {0, 3, 0}, {0, -1, 0},  // values that are no view give the horizontal one
    };
    for (const Case& c : cases) {
        g_hardwareDecks = c.hardwareDecks;
        CUserIOConnectionControl control(kDefaultDecks, nullptr, &HardwareDecks);
        Send(kLayoutOptions, c.requested);
        EXPECT_EQ(control.GetDeckView(), c.expected) << c.hardwareDecks << " decks, view " << c.requested;
        for (int deck : {0, 3})
            EXPECT_EQ(Published(control, deck, 0), c.expected) << "every deck publishes the view";
    }
}

TEST_F(DeckViewControlTest, TheViewIsStoredAndReadBackAtTheNextStart)
{
    {
        CUserIOConnectionControl control(kDefaultDecks, nullptr, &HardwareDecks);
        EXPECT_EQ(control.GetDeckView(), 0) << "no setting yet";
        Send(kLayoutOptions, 2);
        // Read from the file, as a program killed now would find it.
        ResetPreferencesForTesting();
    }
    int32_t stored = -1;
    ASSERT_TRUE(GetPreferenceInt32(u"Deck_View", &stored, 1));
    EXPECT_EQ(stored, 2);
    CUserIOConnectionControl next(kDefaultDecks, nullptr, &HardwareDecks);
    EXPECT_EQ(next.GetDeckView(), 2);
    // A damaged setting starts in the horizontal view.
    SetPreferenceInt32(u"Deck_View", 7, 1);
    CUserIOConnectionControl damaged(kDefaultDecks, nullptr, &HardwareDecks);
    EXPECT_EQ(damaged.GetDeckView(), 0);
}

// The setup screen's waveform orientation picks the view: upright waveforms are the two-deck vertical
// view (a vertical view stays as it is), horizontal ones the horizontal view.
TEST_F(DeckViewControlTest, TheWaveformOrientationPicksTheView)
{
    CUserIOConnectionControl control(kDefaultDecks, nullptr, &HardwareDecks);
    g_hardwareDecks = 0;
    const struct {
        int from;
        int message;
        intptr_t value;
        int view;
    } cases[] = {
        {0, kVerticalWaveformsLeft, 1, 1},  {0, kVerticalWaveformsRight, 1, 1}, {0, kVerticalWaveformsCenter, 1, 1},
        {2, kVerticalWaveformsLeft, 1, 2},  {1, kGUIHorizontalWaveforms, 1, 0}, {2, kGUIHorizontalWaveforms, 1, 0},
        {0, kGUIHorizontalWaveforms, 0, 1}, {0, kGUIHorizontalWaveforms, 1, 0}, {2, kGUIHorizontalWaveforms, 0, 2},
    };
    for (const auto& c : cases) {
        Send(kLayoutOptions, c.from);
        ASSERT_EQ(control.GetDeckView(), c.from);
        SendAppMessage(c.message, c.value, nullptr);
        EXPECT_EQ(control.GetDeckView(), c.view) << "case " << (&c - cases);
    }
}

// The screen follows each view: the pads' size, the waveforms' width (halved once as the 4-deck view is
// entered, whole again in the others) and, for the vertical views, the centred waveforms.
TEST_F(DeckViewControlTest, EachViewLaysOutThePadsAndTheWaveforms)
{
    struct Layouts : CNullControlsHooks {
        std::vector<std::pair<int, int>> seen;
        void LayOutDeckView(int padSize, int divisor) override { seen.emplace_back(padSize, divisor); }
    } layouts;
    struct Centred : CMessageReceiver {
        int count = 0;
        bool Receive(int, intptr_t value, void*) override
        {
            count += value == 1;
            return false;
        }
    } centred;
    SetControlsHooks(&layouts);
    RegisterForAppMessage(kVerticalWaveformsCenter, &centred);
    struct Case {
        int hardwareDecks;  // 0: no controller
        int view;
        int padSize, divisor;
        bool centred;
    };
    const Case cases[] = {
        {0, 0, 110, 1, false}, {0, 1, 130, 1, true},  {0, 2, 130, 2, true},
        {0, 2, 130, 0, true},  // already in the 4-deck view: the waveforms stay as they are
        {0, 0, 110, 1, false}, {4, 1, 110, 1, true},  {4, 2, 110, 2, true},
        {3, 1, 110, 1, true},  {2, 2, 110, 1, false},  // a 2-deck controller's request ends horizontal
    };
    CUserIOConnectionControl control(kDefaultDecks, nullptr, &HardwareDecks);
    for (const Case& c : cases) {
        g_hardwareDecks = c.hardwareDecks;
        layouts.seen.clear();
        centred.count = 0;
        Send(kLayoutOptions, c.view);
        const std::vector<std::pair<int, int>> expected = {{c.padSize, c.divisor}};
        EXPECT_EQ(layouts.seen, expected) << c.hardwareDecks << " decks, view " << c.view;
        EXPECT_EQ(centred.count, c.centred ? 1 : 0) << c.hardwareDecks << " decks, view " << c.view;
    }
    UnregisterFromAppMessage(kVerticalWaveformsCenter, &centred);
    SetControlsHooks(nullptr);
}

TEST_F(DeckViewControlTest, TogglesStepTheViewsAndTheLibraryModeEndsHorizontal)
{
    CUserIOConnectionControl control(kDefaultDecks, nullptr, &HardwareDecks);
    Send(kToggleLayoutOptions, 1);
    EXPECT_EQ(control.GetDeckView(), 1);
    Send(kToggleLayoutOptions, 0);
    EXPECT_EQ(control.GetDeckView(), 1) << "a release does nothing";
    Send(kToggleLayoutOptions, 1);
    EXPECT_EQ(control.GetDeckView(), 2);
    Send(kToggleLayoutOptions, 1);
    EXPECT_EQ(control.GetDeckView(), 0) << "past the last view";
    Send(kLayoutOptions, 2);
    Send(kToggleLibraryMode, 1);
    EXPECT_EQ(control.GetDeckView(), 0);
    // Other options keep their values; option 1 takes only 0 and 1.
    Send(kLayoutOptions, 5, 1);
    EXPECT_EQ(control.GetOption(1), 0);
    Send(kLayoutOptions, 1, 1);
    EXPECT_EQ(control.GetOption(1), 1);
    Send(kLayoutOptions, 9, 3);
    EXPECT_EQ(Published(control, 0, 3), 9);
    EXPECT_EQ(control.GetDeckView(), 0);
}

// A controller's thread never lays the screen out: its view requests wait for the main thread, which
// then lays the screen out once per request.
TEST_F(DeckViewControlTest, AControllersViewRequestsAreLaidOutOnTheMainThread)
{
    struct Layouts : CNullControlsHooks {
        std::vector<std::thread::id> threads;
        void LayOutDeckView(int, int) override { threads.push_back(std::this_thread::get_id()); }
    } layouts;
    SetControlsHooks(&layouts);
    CUserIOConnectionControl control(kDefaultDecks, nullptr, &HardwareDecks);
    std::thread controller([] {
        Send(kToggleLibraryMode, 1);
        Send(kLayoutOptions, 1);
        Send(kViewWaveforms, 1);
        Send(kColorProfile, 1);
    });
    controller.join();
    EXPECT_TRUE(layouts.threads.empty()) << "laid out on the controller's thread";
    EXPECT_EQ(control.GetDeckView(), 0);
    gUserIOManager->DeliverQueued();
    const std::vector<std::thread::id> main(2, std::this_thread::get_id());
    EXPECT_EQ(layouts.threads, main);
    EXPECT_EQ(control.GetDeckView(), 1);
    SetControlsHooks(nullptr);
}

// A controller's colour profile button switches the window's colours (the menu and every widget follow
// the colour manager's announcement), and its lamp shows the profile on screen, whoever chose it.
TEST_F(DeckViewControlTest, TheColourProfileEventSwitchesTheWindowsProfile)
{
    struct Announcements : CMessageReceiver {
        int count = 0;
        bool Receive(int, intptr_t, void*) override
        {
            ++count;
            return true;
        }
    } announcements;
    RegisterForAppMessage(kColorProfileMenu, &announcements);
    CColorManager::Reset();
    CUserIOConnectionControl control(kDefaultDecks, nullptr, &HardwareDecks);
    auto lamp = [&control] {
        UserIO_MessageData* record = control.GetOutput(nullptr, kColorProfile, 0, 0);
        const int value = record ? record->GetInt() : -1;
        delete record;
        return value;
    };
    ASSERT_EQ(CColorManager::GetProfile(), 1);
    EXPECT_EQ(lamp(), 1);
    Send(kColorProfile, 0);
    EXPECT_EQ(CColorManager::GetProfile(), 0);
    EXPECT_EQ(announcements.count, 1);
    EXPECT_EQ(lamp(), 0);
    Send(kColorProfile, 2);  // no such profile
    EXPECT_EQ(CColorManager::GetProfile(), 0);
    EXPECT_EQ(announcements.count, 1);
    CColorManager::SetProfile(1);  // chosen in the setup menu
    EXPECT_EQ(lamp(), 1);
    UnregisterFromAppMessage(kColorProfileMenu, &announcements);
    CColorManager::Reset();
}

}  // namespace
