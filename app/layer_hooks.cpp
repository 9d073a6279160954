#include "app/layer_hooks.h"

#include "app/application_controls.h"
#include "app/application_hooks.h"
#include "app/scratch.h"
#include "audio/audio_hooks.h"
#include "audio/native_mixer.h"
#include "controls/controls_factory.h"
#include "controls/controls_hooks.h"
#include "controls/supported_controllers.h"
#include "deck/deck_controllers.h"
#include "deck/deck_hooks.h"
#include "gui/gui_hooks.h"
#include "deck/deck_manager.h"
#include "app/startup.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "platform/idle_inhibit.h"
#include "screens/deck/deck_widget_factory.h"

namespace {

// What the audio engine asks: the controller mode of the layout, the mixer's disconnected mode for the
// stream watchdog, and the user-activity report that keeps the machine awake. Status texts and
// messages keep their default route (the status bar and the application bus).
class CApplicationAudioHooks : public CAudioHooks {
public:
    ControllerMode GetControllerMode() override { return ApplicationControllerMode(); }
    bool IsDisconnectedMode() override { return CNativeMixer::IsDisconnectedMode(); }
    // The deck manager exists from before the USB link (which owns the housekeeping thread) until
    // after the link is shut down.
    void TickDecks() override
    {
        if (gDeckManager)
            gDeckManager->CheckAlignment();
    }
    void ReportUserActivity() override { platform::PlatformReportUserActivity(); }
    // A saved recording becomes a song of the library: made and read when new, imported (its record
    // written) and put in the crate "Recorded" when asked.
    void OnRecordingSaved(const char16_t* path, const char16_t* /*title*/, bool addToLibrary) override
    {
        if (!gDatabaseManager || !path)
            return;
        CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(path, false, addToLibrary);
        if (song && addToLibrary && gCrateManager)
            gCrateManager->AddRecordedSong(song);
    }
};

// What the GUI toolkit asks: the layout tags of the deck screens' widgets, which the toolkit's loader
// does not know itself.
class CApplicationGUIHooks : public CGUIHooks {
public:
    CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                              const char16_t* const* values) override
    {
        return CreateDeckScreenWidget(tag, count, names, values);
    }
    bool IsWidgetTag(const char16_t* tag) override { return IsDeckScreenWidgetTag(tag); }
};

CApplicationHooks g_applicationHooks;
CApplicationGUIHooks g_guiHooks;
CApplicationMetadataHooks g_metadataHooks;
CApplicationDeckHooks g_deckHooks;
CApplicationAudioHooks g_audioHooks;
CApplicationControlsHooks g_controlsHooks;
CControlsFactory g_controlsFactory;

}  // namespace

extern CConnectedControllerTracker* gConnectedController;

ControllerMode ApplicationControllerMode()
{
    // The layout's mode once it reports one; until then the latest mode message.
    const ControllerMode layout = gScratch != nullptr ? gScratch->GetControllerMode() : ControllerMode::kNone;
    if (layout != ControllerMode::kNone)
        return layout;
    return gConnectedController != nullptr ? gConnectedController->GetMode() : ControllerMode::kNone;
}

void InstallApplicationHooks()
{
    SetAppHooks(&g_applicationHooks);
    SetMetadataHooks(&g_metadataHooks);
    SetDeckHooks(&g_deckHooks);
    SetDeckControllerFactory(&g_controlsFactory);
    SetAudioHooks(&g_audioHooks);
    SetControlsHooks(&g_controlsHooks);
    SetGUIHooks(&g_guiHooks);
}

void RemoveApplicationHooks()
{
    SetGUIHooks(nullptr);
    SetControlsHooks(nullptr);
    SetAudioHooks(nullptr);
    SetDeckControllerFactory(nullptr);
    SetDeckHooks(nullptr);
    SetMetadataHooks(nullptr);
    SetAppHooks(nullptr);
}
