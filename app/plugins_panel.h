#pragma once
// The plug-ins panel of the setup screen: the list of optional feature sets ("Avaliable Plugins List
// Box") and an enable button for each. CGUIPluginsManager fills the list, turns the enable buttons'
// messages into the enable messages the features listen to, and sets the buttons at start from their
// defaults: the switches are not stored, so every start begins with the sample player and the
// playlists on and the others off. Widgets are found by name at each use; a missing one skips its
// step.
// Thread: main.

#include "app/startup_services.h"
#include "bus/message_dispatcher.h"

class CGUIPluginsManager : public CMessageReceiver, public CStandInService {
public:
    CGUIPluginsManager();
    ~CGUIPluginsManager() override;
    CGUIPluginsManager(const CGUIPluginsManager&) = delete;
    CGUIPluginsManager& operator=(const CGUIPluginsManager&) = delete;

    bool Receive(int message, intptr_t value, void* sender) override;
    // Fills the list (when it exists), sets the buttons and announces the plug-ins that are on, then
    // shows the selected plug-in's tab.
    void FillPluginList();
    void ShowSelectedPluginTab();

private:
    // Sets each enable button to its default (the switches are not stored) and announces the plug-ins
    // that are on.
    void LoadPluginButtons();
    // Writes the buttons' states without storing them.
    void SavePluginButtons();
};
