// The plug-ins panel: the list and the switches at start, the enable messages of the switches, the
// aux deck's controls after a disconnect, and switches that are never stored.

#include "app/plugins_panel.h"

#include "bus/app_message_ids.h"
#include "foundation/preferences.h"
#include "gui/gui_list_box.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/message_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Recorder = nuvio_test::MessageLog;

// Drives a CGUIPluginsManager against a small layout of one list box and six buttons and checks
// which messages it sends. The fixture sets up the bus and the layout first, then each test starts
// its message log before it builds the manager, so that the messages sent at start are heard too.
// A switch's position in this table is its number throughout: it indexes the fixture's buttons,
// the expected start states and the pairs of the second test.
const char16_t* const kButtons[] = {u"Enable Sample Player Plugin Button",  u"Enable Effects Plugin Button",
                                    u"Enable Sixty-Eight FlexFX Button",    u"Enable Playlists Plugin Button",
                                    u"Enable Live Playlists Plugin Button", u"Enable DV3 Aux Deck Plugin Button"};

class PluginsPanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        nuvio_test::CreateBusSingletons();
        layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 400, 300));
        gLayoutManager = layout.get();
        list.SetName(u"Avaliable Plugins List Box");
        layout->RegisterElement(&list);
        for (size_t i = 0; i < std::size(kButtons); ++i) {
            buttons[i].SetName(kButtons[i]);
            layout->RegisterElement(&buttons[i]);
        }
    }
    void TearDown() override
    {
        gLayoutManager = nullptr;
        layout.reset();
        nuvio_test::DeleteBusSingletons();
    }

    // The layout is handed pointers to the list and the buttons below, which the fixture owns.
    // TearDown resets it while they still exist; left to member destruction it would go after
    // them, being declared first.
    std::unique_ptr<CGUILayoutManager> layout;
    CGUIListBoxScrollable list;
    CGUIButton buttons[std::size(kButtons)];
};

TEST_F(PluginsPanelTest, AStartListsThePlugInsAndAnnouncesTheOnesOnByDefault)
{
    Recorder heard({kEnableSamplePlayer, kEnableEffects, kEnableFlexFXSends, kEnablePlaylists, kEnableLivePlaylists,
                    kEnableDV3AuxDeckPlugin, kShowSamplePlayerPluginTab, kShowPlaylistsPluginTab});
    buttons[4].SetState(true);                                  // a switch left on in the layout does not count
    SetPreferenceInt32(u"PLUGIN_ENABLE_LIVE_PLAYLISTS", 1, 1);  // nor one a stored setting turns on
    CGUIPluginsManager plugins;
    plugins.FillPluginList();
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemAt(0)->GetText(), u"Tessel Sample Player");
    EXPECT_EQ(list.GetItemAt(1)->GetText(), u"Vorlan Playlists");
    EXPECT_EQ(list.GetSelectedIndex(), 0);
    // In the order of kButtons: sample player, effects and playlists start on. Number 4 is
    // expected off although its button and its stored setting were both turned on above.
    const bool expected[] = {true, true, false, true, false, false};
    for (size_t i = 0; i < std::size(kButtons); ++i)
        EXPECT_EQ(buttons[i].GetState(), expected[i]) << i;
    // Switches that start off send nothing, not even a 0. The last entry is the tab of the
    // selected row, row 0.
    EXPECT_EQ(
        heard.got,
        (std::vector<std::pair<int, int>>{
            {kEnableSamplePlayer, 1}, {kEnableEffects, 1}, {kEnablePlaylists, 1}, {kShowSamplePlayerPluginTab, 1}}));

    heard.got.clear();
    list.SetSelectedIndex(1, false);  // the list reports the new selection
    EXPECT_EQ(heard.got, (std::vector<std::pair<int, int>>{{kShowPlaylistsPluginTab, 1}}));
    RemovePreference(u"PLUGIN_ENABLE_LIVE_PLAYLISTS", 1);
}

TEST_F(PluginsPanelTest, SwitchesSendTheirEnableMessageAndAreNotStored)
{
    Recorder heard({kEnableSamplePlayer, kEnableEffects, kEnableDV3AuxDeckPlugin, kShowDV3AuxDeckControls});
    RemovePreference(u"PLUGIN_ENABLE_OSTRA", 1);
    {
        CGUIPluginsManager plugins;
        plugins.FillPluginList();
        heard.got.clear();
        // Each pair is a button's message and its number in kButtons. Numbers 0 and 1 start on and
        // 5 starts off, so one flip each gives the values 0, 0 and 1 expected below.
        const std::pair<int, int> switches[] = {
            {kEnableSamplePlayerPluginButton, 0}, {kEnableEffectsPluginButton, 1}, {kEnableDV3AuxDeckPluginButton, 5}};
        for (const auto& [message, button] : switches) {
            // The button must change before its message goes out: the number sent is 0 each time,
            // and the value heard follows the state of the sender.
            buttons[button].SetState(!buttons[button].GetState());
            EXPECT_TRUE(SendAppMessage(message, 0, &buttons[button]));
        }
        EXPECT_TRUE(SendAppMessage(kEnableEffectsPluginButton, 0, nullptr)) << "without a sender nothing is sent";
        EXPECT_EQ(heard.got, (std::vector<std::pair<int, int>>{
                                 {kEnableSamplePlayer, 0}, {kEnableEffects, 0}, {kEnableDV3AuxDeckPlugin, 1}}));
        heard.got.clear();
        SendAppMessage(kDisconnectedMode, 0, nullptr);
        EXPECT_EQ(heard.got, (std::vector<std::pair<int, int>>{{kShowDV3AuxDeckControls, 0}}));
    }
    // Read after the manager's scope has closed, so a write made by its destructor would be caught
    // too.
    int32_t stored = -1;
    EXPECT_FALSE(GetPreferenceInt32(u"PLUGIN_ENABLE_OSTRA", &stored, 1)) << "the switch was stored";
}

}  // namespace
