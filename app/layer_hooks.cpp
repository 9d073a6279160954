#include "app/layer_hooks.h"

#include "app/application_controls.h"
#include "app/application_hooks.h"
#include "app/cursor_routine.h"
#include "app/deck_screen_wiring.h"
#include "app/gui_hooks.h"
#include "app/drop_and_power.h"
#include "app/scratch.h"
#include "app/shell.h"
#include "audio/audio_hooks.h"
#include "audio/native_mixer.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "controls/controls_factory.h"
#include "controls/controls_hooks.h"
#include "controls/supported_controllers.h"
#include "deck/deck_controllers.h"
#include "deck/deck_hooks.h"
#include "gui/gui_hooks.h"
#include "gui/gui_element.h"
#include "gui/gui_knob.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "deck/deck_manager.h"
#include "app/startup.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "platform/idle_inhibit.h"
#include "deck/sample_player.h"
#include "formats/audio_cd.h"
#include "library/crate.h"
#include "library/m3u_importer.h"
#include "metadata/entry_fields.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_info.h"
#include "metadata/song_services.h"
#include "midi/midi_hooks.h"
#include "midi/midi_manager.h"
#include "screens/deck/deck_widget_factory.h"
#include "screens/deck/gui_level_meter.h"
#include "screens/deck/gui_recording_manager.h"
#include "screens/deck/gui_platter_control.h"
#include "app/layout_gui.h"
#include "screens/library/library_panel_factory.h"
#include "screens/library/library_screen_hooks.h"
#include "screens/library/library_widget_factory.h"

#include <atomic>
#include <string>
#include <string_view>

namespace {

// What the audio engine asks: the mixer's disconnected mode for the stream watchdog, the user-activity
// report that keeps the machine awake, the layout's buttons and knobs the FX units read and set, and
// its messages onto the application bus.
class CApplicationAudioHooks : public CAudioHooks {
public:
    bool GetButtonState(const char16_t* name, bool* on) override
    {
        CGUIButton* button = FindWidget<CGUIButton>(name);
        if (button && on)
            *on = button->GetState();
        return button != nullptr;
    }
    void SetButtonState(const char16_t* name, bool on) override
    {
        if (CGUIButton* button = FindWidget<CGUIButton>(name)) {
            button->SetState(on);
            button->SetDirty(true);
        }
    }
    void SetButtonDisabled(const char16_t* name, bool disabled, const char16_t* disabledText) override
    {
        if (CGUIButton* button = FindWidget<CGUIButton>(name)) {
            button->SetDisabled(disabled, disabledText);
            button->SetDirty(true);
        }
    }
    void SetKnobValue(const char16_t* name, float value) override
    {
        if (CGUIKnob* knob = FindWidget<CGUIKnob>(name)) {
            knob->SetValue(value);
            knob->SetDirty(true);
        }
    }
    // The deck manager's deck layers (side 0 shows deck 1 and side 1 deck 2 without it).
    int GetActiveDeck(int side) override { return gDeckManager ? gDeckManager->GetActiveDeck(side) : side; }
    void SendMessage(AudioMessage message, intptr_t value) override
    {
        switch (message) {
        case AudioMessage::kUpdateMonitorMix:
            SendAppMessage(kUpdateMonitorMix, value, nullptr);
            break;
        }
    }
    // The deck's channel is cued on the native mixer (its cue light follows it in the NSFX mode).
    bool IsFXChannelActive(int deck) override
    {
        CNativeMixer* mixer = CNativeMixer::Get();
        return mixer != nullptr && mixer->IsChannelCued(deck);
    }
    bool IsDisconnectedMode() override { return CNativeMixer::IsDisconnectedMode(); }
    // The deck manager exists from before the USB link (which owns the housekeeping thread) until
    // after the link is shut down.
    void TickDecks() override
    {
        if (gDeckManager)
            gDeckManager->CheckAlignment();
    }
    // The MIDI manager exists from before the link starts the housekeeping thread until after the
    // link is shut down.
    void FlushControllerOutput() override
    {
        if (gMIDIManager)
            gMIDIManager->OutputTick(false);
    }
    void ReportUserActivity() override { platform::PlatformReportUserActivity(); }
    // The layout's knobs that move a fader of the same name (kFaderChange): the sender is one of
    // them only when the layout's widget of that name is that very object (the sender is the knob's
    // complete object).
    const char16_t* GetSenderName(void* sender) override
    {
        if (!sender || !gLayoutManager)
            return nullptr;
        for (const char16_t* name : {u"Gain Standalone Player", u"Master Gain", u"Headphone Overdrive"})
            if (CGUIElement* element = gLayoutManager->FindElement(name);
                element && dynamic_cast<void*>(element) == sender)
                return name;
        return nullptr;
    }
    // A saved recording becomes a song of the library: made and read when new, imported (its record
    // written) and put in the crate "Recorded" when asked. It is called by the name it was saved under,
    // in the library and in its own tag (the recorder has put the name in an AIFF take's tag before the
    // save, so the library's own read of the file finds it too; a WAV take gets its tag here).
    void OnRecordingSaved(const char16_t* path, const char16_t* title, bool addToLibrary) override
    {
        if (!gDatabaseManager || !path)
            return;
        CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(path, false, addToLibrary);
        if (!song)
            return;
        // A take repeats as a whole when it plays on a deck.
        const bool loopSet = !song->IsTrackLooping();
        song->SetTrackLooping(true);
        if (addToLibrary && gCrateManager)
            gCrateManager->AddRecordedSong(song);
        const char16_t* shown = song->GetFieldValue(kFieldTitle);
        if (!title || !*title || (shown && std::u16string_view(shown) == title)) {
            if (loopSet)
                GetMetadataHooks().UpdateSongRecord(song);
            return;
        }
        if (!song->AreTagsRead())
            song->ReadInfo();
        const size_t length = std::char_traits<char16_t>::length(title);
        auto* text = new char16_t[length + 1];
        std::char_traits<char16_t>::copy(text, title, length + 1);
        song->SetTitle(text);
        CMetadataHooks& metadata = GetMetadataHooks();
        metadata.UpdateSongRecord(song);
        metadata.QueueTagWrite(song, kTagWriteAll);
        SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(song), nullptr);
    }
    void SetMicLevelMeter(CAudioProcessingComponent* node) override
    {
        if (CGUILevelMeter* meter = FindWidget<CGUILevelMeter>(u"Mic Level")) {
            meter->SetMeterComponent(node);
            meter->SetDirty(true);
        }
    }
    void ApplyRecordSource() override
    {
        if (CGUIRecordingManager* panel = GetRecordingPanel())
            panel->ApplyRecordSource();
    }

private:
    // The layout's widget of that name when it is of type T, else null (also without a layout).
    template <typename T>
    static T* FindWidget(const char16_t* name)
    {
        return name && gLayoutManager ? WidgetFor<T>(gLayoutManager->FindElement(name), u"a lookup by name") : nullptr;
    }
};

// What the library screens ask: the crate manager's crates, the sample player and the folder scans.
class CApplicationLibraryScreenHooks : public CLibraryScreenHooks {
public:
    CCrate* GetTrackStack() override { return gCrateManager ? gCrateManager->GetTrackStack() : nullptr; }
    CCrate* FindCrate(const CWideString& fullName) override
    {
        return gCrateManager ? gCrateManager->FindCrate(fullName) : nullptr;
    }
    void LoadSongToSamplePlayer(CSongInfo* song, int slot) override
    {
        if (gSamplePlayerManager && song)
            gSamplePlayerManager->LoadSongToSlot(song, slot);
    }
    void QueueFolderScan(const char16_t* path, const char16_t* crateName) override
    {
        if (gDatabaseManager && path)
            gDatabaseManager->QueueDirectoryScan(path, crateName && *crateName ? crateName : nullptr, true);
    }
    void ImportPlaylist(const char16_t* path, CCrate* crate) override
    {
        if (!path)
            return;
        const size_t length = std::char_traits<char16_t>::length(path);
        auto* copy = new char16_t[length + 1];
        std::char_traits<char16_t>::copy(copy, path, length + 1);
        CM3UImporter().Import(copy, crate);
    }
    bool DropOnAddCrateButton(CGUIDragonDrop* drag) override { return ::DropOnAddCrateButton(drag); }
    void SetResizeHover(CGUIElement* table, bool overColumnEdge) override
    {
        GetCursorRoutine().SetResizeHover(overColumnEdge);
        GetCursorRoutine().SetResizeCursor(table);
    }
    void EjectAudioCD(int driveId) override
    {
        if (gAudioCDManager && driveId > 0 && driveId <= 0xFFFF)
            gAudioCDManager->RequestEject(uint16_t(driveId));
    }
};

// What the MIDI layer asks: the platter type of the controller's jog wheels, held by the platter
// controls as their jog mode (0 the HC4500's, 1 the VCI-100's, -1 none), the way out to a controller
// (the MIDI ports the application's hardware opened) and the MIDI manager's preset save after learn.
class CApplicationMIDIHooks : public CMIDIHooks {
public:
    void SetPlatterType(int type) override { CGUIPlatterControl::SetJogMode(type); }
    int GetPlatterType() override
    {
        const int mode = CGUIPlatterControl::GetJogMode();
        return mode == 0 || mode == 1 ? mode : -1;
    }
    bool SendMIDIPackets(int deviceId, const MIDIPacketRecord* const* packets, int count) override
    {
        return gScratch && gScratch->SendMIDIPackets(deviceId, packets, count);
    }
    void AutoSaveMapping(CMIDIInputManager* /*changed*/) override
    {
        if (gMIDIManager)
            gMIDIManager->AutoSave();
    }
    void OnControllerInput() override { WakeForControllerInput(); }
    void OnControllerDropout() override
    {
        if (gScratch)
            gScratch->LightMIDILamp();
    }

private:
};

CApplicationHooks g_applicationHooks;
CApplicationFoundationHooks g_foundationHooks;
CApplicationLibraryScreenHooks g_libraryScreenHooks;
CApplicationMetadataHooks g_metadataHooks;
CApplicationDeckHooks g_deckHooks;
CApplicationAudioHooks g_audioHooks;
CApplicationControlsHooks g_controlsHooks;
CControlsFactory g_controlsFactory;
CApplicationMIDIHooks g_midiHooks;

}  // namespace

void InstallApplicationHooks()
{
    SetFoundationHooks(&g_foundationHooks);
    SetAppHooks(&g_applicationHooks);
    SetMetadataHooks(&g_metadataHooks);
    SetDeckHooks(&g_deckHooks);
    SetDeckControllerFactory(&g_controlsFactory);
    SetAudioHooks(&g_audioHooks);
    SetControlsHooks(&g_controlsHooks);
    SetGUIHooks(&ApplicationGUIHooks());
    SetMIDIHooks(&g_midiHooks);
    SetLibraryScreenHooks(&g_libraryScreenHooks);
    InstallLibraryScreenHooks();
}

void RemoveApplicationHooks()
{
    RemoveLibraryScreenHooks();
    SetLibraryScreenHooks(nullptr);
    SetMIDIHooks(nullptr);
    SetGUIHooks(nullptr);
    SetControlsHooks(nullptr);
    SetAudioHooks(nullptr);
    SetDeckControllerFactory(nullptr);
    SetDeckHooks(nullptr);
    SetMetadataHooks(nullptr);
    SetAppHooks(nullptr);
    SetFoundationHooks(nullptr);
}
