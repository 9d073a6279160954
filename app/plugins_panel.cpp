/*
 * Keeps the plugin switches, the plugin list and the rest of the program in step by way of app
 * messages. Once the layout has loaded, the list is filled, each button is set from its
 * preference, the plugins that are on are announced, and the selected item's tab is shown. After
 * that a button press is translated into its plugin's enable message, and a new selection into a
 * tab message. The widgets are looked up by name at each use and not kept, so a missing one is
 * skipped.
 */
#include "app/plugins_panel.h"

#include "bus/app_message_ids.h"
#include "deck/deck_manager.h"
#include "foundation/preferences.h"
#include "gui/gui_list_box.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"

#include <string_view>

namespace {

// Ties a switch in the layout to its preference key, its default and the message that turns the
// plugin on.
struct Plugin {
    const char16_t* button;
    const char16_t* key;
    int byDefault;
    int enable;
};

const Plugin kPlugins[] = {
    {u"Enable Sample Player Plugin Button", u"PLUGIN_ENABLE_TESSEL", 1, kEnableSamplePlayer},
    {u"Enable Effects Plugin Button", u"PLUGIN_ENABLE_OSTRA", 1, kEnableEffects},
    {u"Enable Sixty-Eight FlexFX Button", u"PLUGIN_ENABLE_OSTRA_68_SEND", 0, kEnableFlexFXSends},
    {u"Enable Playlists Plugin Button", u"PLUGIN_ENABLE_PLAYLISTS", 1, kEnablePlaylists},
    {u"Enable Live Playlists Plugin Button", u"PLUGIN_ENABLE_LIVE_PLAYLISTS", 0, kEnableLivePlaylists},
    {u"Enable DV3 Aux Deck Plugin Button", u"PLUGIN_ENABLE_DV3_AUX_DECK", 0, kEnableDV3AuxDeckPlugin},
};

// The button messages and the enable message each becomes.
const std::pair<int, int> kButtonMessages[] = {
    {kEnableSamplePlayerPluginButton, kEnableSamplePlayer},   {kEnableEffectsPluginButton, kEnableEffects},
    {kEnablePlaylistsPluginButton, kEnablePlaylists},         {kEnableLivePlaylistsPluginButton, kEnableLivePlaylists},
    {kEnableDV3AuxDeckPluginButton, kEnableDV3AuxDeckPlugin},
};

// The list's items and the tab each shows (0: none). "Clipra" belongs to the video feature, which
// this edition does not have.
const std::pair<const char16_t*, int> kTabs[] = {
    {u"Clipra", 0},
    {u"Tessel Sample Player", kShowSamplePlayerPluginTab},
    {u"Ostra", kShowEffectsPluginTab},
    {u"DV 3 AUX Deck", kShowDV3AuxDeckPluginTab},
    {u"Vorlan Playlists", kShowPlaylistsPluginTab},
};

// Handed to FindElement exactly as spelled, so it can change only together with the element's name
// in the layout.
constexpr const char16_t* kList = u"Avaliable Plugins List Box";

// The constructor and the destructor both walk this list, which keeps registering and
// unregistering matched. A message newly handled in Receive has to be added here too.
constexpr int kMessages[] = {
    kFinishedLoadingLayoutXML,       kPluginMenuChangedSelection,      kEnableEffectsPluginButton,
    kEnableSamplePlayerPluginButton, kEnableDV3AuxDeckPluginButton,    kEnableDV3AuxDeckPlugin,
    kEnablePlaylistsPluginButton,    kEnableLivePlaylistsPluginButton, kDisconnectedMode};

CGUIElement* Find(const char16_t* name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

// Null without a layout, without an element of that name, or when the element is not a button.
CGUIButton* FindButton(const char16_t* name) { return dynamic_cast<CGUIButton*>(Find(name)); }

}  // namespace

CGUIPluginsManager::CGUIPluginsManager() : CStandInService("CGUIPluginsManager")
{
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
}

CGUIPluginsManager::~CGUIPluginsManager()
{
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
    // Reads the button states from the layout, so this object has to be destroyed while the layout
    // still exists; without it no switch is written.
    SavePluginButtons();
}

void CGUIPluginsManager::SavePluginButtons()
{
    // The switches are written with persist 0: nothing is stored, the next start uses the defaults.
    for (const Plugin& plugin : kPlugins)
        if (CGUIButton* button = FindButton(plugin.button))
            SetPreferenceInt32(plugin.key, button->GetState() ? 1 : 0, 0);
    SynchronizePreferences();
}

void CGUIPluginsManager::FillPluginList()
{
    if (auto* list = dynamic_cast<CGUIListBoxScrollable*>(Find(kList))) {
        // The layout message may come more than once; emptying the list first keeps the items from
        // doubling.
        list->GetList().RemoveAll();
        for (const char16_t* text : {u"Tessel Sample Player", u"Vorlan Playlists"})
            list->AddItem(new CGUIListBoxItem(text, 16, 34, nullptr, false));
        // Selected before the list reports selections: the tab is shown once, below.
        list->SetSelectedIndex(0, true);
        list->SetNotifyMessage(0, kPluginMenuChangedSelection);
    }
    LoadPluginButtons();
    ShowSelectedPluginTab();
}

void CGUIPluginsManager::LoadPluginButtons()
{
    for (const Plugin& plugin : kPlugins) {
        // Preset with the default, which the preference call may then overwrite.
        int32_t on = plugin.byDefault;
        GetPreferenceInt32(plugin.key, &on, 0);
        if (CGUIButton* button = FindButton(plugin.button))
            button->SetState(on != 0);
        // Only plugins that are on are announced; one that is off gets no message with 0 here.
        // This does not depend on the button being found.
        if (on != 0)
            SendAppMessage(plugin.enable, 1, this);
    }
}

void CGUIPluginsManager::ShowSelectedPluginTab()
{
    auto* list = dynamic_cast<CGUIListBoxScrollable*>(Find(kList));
    // Null when the list is missing or nothing is selected; then no tab message goes out.
    CGUIListBoxItem* item = list ? list->GetSelectedItem() : nullptr;
    if (!item)
        return;
    // Matched by the visible text, so an item's text in FillPluginList and its row in kTabs must
    // be the same. "Tessel Sample Player" sends kShowSamplePlayerPluginTab; a row with tab 0 sends
    // nothing.
    for (const auto& [text, tab] : kTabs)
        if (item->GetText() == std::u16string_view(text) && tab != 0)
            SendAppMessage(tab, 1, this);
}

bool CGUIPluginsManager::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kFinishedLoadingLayoutXML:
        FillPluginList();
        return true;
    case kPluginMenuChangedSelection:
        ShowSelectedPluginTab();
        return true;
    case kEnableDV3AuxDeckPlugin:
        // The aux deck turned off: its song leaves the third deck.
        if (value == 0 && gDeckManager)
            gDeckManager->LoadSongToDeck(2, nullptr, nullptr, false, nullptr, false);
        // Reported as not handled, unlike the other cases: emptying the deck is only this object's
        // share in the message.
        return false;
    case kDisconnectedMode:
        // The aux deck's controls are hidden only if its switch is on; the switch itself keeps its
        // state.
        if (CGUIButton* button = FindButton(u"Enable DV3 Aux Deck Plugin Button"); button && button->GetState())
            SendAppMessage(kShowDV3AuxDeckControls, 0, this);
        return true;
    default:
        break;
    }
    for (const auto& [buttonMessage, enable] : kButtonMessages)
        if (message == buttonMessage) {
            // The sender pointer must be a CGUIElement or null, since the first cast is unchecked.
            // With kEnableEffectsPluginButton and the button down, kEnableEffects goes out with 1;
            // with it up, with 0.
            if (auto* button = dynamic_cast<CGUIButton*>(static_cast<CGUIElement*>(sender)))
                SendAppMessage(enable, button->GetState() ? 1 : 0, this);
            return true;
        }
    return false;
}
