#include "app/scratch_audio_hardware.h"

#include "deck/virtual_player_manager.h"
#include "app/deck_screen_wiring.h"
#include "app/startup.h"
#include "app/startup_services.h"
#include "audio/audio_stream.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "audio/delayed_post.h"
#include "audio/fader.h"
#include "audio/deck_engine_provider.h"
#include "audio/native_mixer.h"
#include "audio/recording_manager.h"
#include "audio/usb_device_link_mac.h"
#include "audio/standalone_player.h"
#include "controls/supported_controllers.h"
#include "deck/analysis/batch_analyser.h"
#include "deck/analysis/overview_filler.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/preferences.h"
#include "effects/maps/effect_maps.h"
#include "gui/gui_knob.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_slider.h"
#include "gui/layout_manager.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_hold_indicator.h"
#include "screens/deck/gui_level_meter.h"
#include "library/database_manager.h"
#include "metadata/song_info.h"
#include "midi/midi_device_layer.h"
#include "midi/midi_manager.h"
#include "platform/midi_ports.h"
#include "screens/library/gui_batch_analyser_manager.h"
#include "screens/deck/gui_recording_manager.h"
#include "online/analytics.h"
#include "online/update_link.h"
#include "bus/app_utils.h"

#include <cstdio>
#include <cstring>

namespace {

// The layout's widget of that name when it is of type T, else null (also without a layout).
template <typename T>
T* LayoutWidget(const char16_t* name)
{
    return gLayoutManager ? WidgetFor<T>(gLayoutManager->FindElement(name), u"a lookup by name") : nullptr;
}

// A widget that a layout may leave out (the mixer asks for it "when the layout has one"): looked up
// only when registered, so its absence is not counted as a name the layout lacks.
template <typename T>
T* OptionalLayoutWidget(const char16_t* name)
{
    return gLayoutManager && gLayoutManager->IsRegistered(name) ? LayoutWidget<T>(name) : nullptr;
}

CTurntableDecoder* DeckDecoder(int deck) { return gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr; }

// What the native mixer asks of the application: the decks' fader start and mono flags, the layout's
// meters, routing menus, knobs and buffer slider, the preferences of the knobs, analytics and the
// main thread's timer. The mixer clears the meters before it tears a graph down, so no meter reads a
// deleted node.
class CMixerHost final : public INativeMixerHost {
public:
    // The crossfader reaching an end starts (open) or stops (closed) a deck whose fader start is armed.
    void FaderStart(int deck, bool open) override
    {
        if (CTurntableDecoder* decoder = DeckDecoder(deck))
            decoder->FaderStart(open, false);
    }
    void SetFaderStartEnabled(int deck, bool enabled) override
    {
        if (CTurntableDecoder* decoder = DeckDecoder(deck))
            decoder->SetFaderStartEnabled(enabled);
    }
    // The disable control is ignored while no layout is loaded.
    bool CanDisableCrossfader() override { return gLayoutManager != nullptr; }
    void SetDeckMono(int deck, bool mono) override
    {
        if (CTurntableDecoder* decoder = DeckDecoder(deck))
            decoder->SetMono(mono);
    }
    bool IsDeckMono(int deck) override
    {
        CTurntableDecoder* decoder = DeckDecoder(deck);
        return decoder && decoder->IsMono();
    }
    // The routing menus of the aux and mic inputs, which only a controller's audio interface has.
    bool HasRoutingMenu(int kind) override { return RoutingMenu(kind) != nullptr; }
    bool IsRoutingItemTicked(int kind, const char16_t* item) override
    {
        CGUIPopupMenu* menu = RoutingMenu(kind);
        return menu && item && menu->IsItemTicked(std::u16string(item));
    }
    void TickRoutingItem(int kind, const char16_t* item) override
    {
        if (CGUIPopupMenu* menu = RoutingMenu(kind); menu && item)
            menu->SetItemTicked(item, true);
    }
    // The layout's "Master Level Meter" shows the node the mixer chooses for it (the master, or the cue
    // while a deck is cued), over the mixer's range.
    void ShowMasterLevelMeter(const MasterLevelMeterChoice& choice) override
    {
        auto* meter = LayoutWidget<CGUILevelMeter>(u"Master Level Meter");
        if (!meter)
            return;
        meter->SetMeterComponent(const_cast<CAudioProcessingComponent*>(choice.node));
        meter->SetChannelComponent(const_cast<CAudioProcessingComponent*>(choice.left), false);
        meter->SetChannelComponent(const_cast<CAudioProcessingComponent*>(choice.right), true);
        meter->SetScaleTop(choice.rangeAbove);
        meter->SetScaleFloor(choice.rangeBelow);
        meter->SetDirty(true);
    }
    void ShowInputLevelMeters(const CAudioProcessingComponent* aux, const CAudioProcessingComponent* mic) override
    {
        for (auto [name, node] : {std::pair{u"Aux Input Level Meter", aux}, std::pair{u"Mic Input Level Meter", mic}})
            if (auto* meter = OptionalLayoutWidget<CGUILevelMeter>(name)) {
                meter->SetMeterComponent(const_cast<CAudioProcessingComponent*>(node));
                meter->SetDirty(true);
            }
    }
    // The knob takes its stored position and sends its own message with its value, as a turn does, so
    // the fader of the same name follows it.
    void RestoreKnobFromPreference(const char16_t* knobName, const char16_t* key, bool persist) override
    {
        CGUIKnob* knob = OptionalLayoutWidget<CGUIKnob>(knobName);
        if (!knob || !knob->ReadPreference(key, persist ? 1 : 0))
            return;
        float value = knob->GetValue();
        knob->SetDirty(true);
        SendAppMessage(knob->GetEvent(0), reinterpret_cast<intptr_t>(&value), dynamic_cast<void*>(knob));
    }
    void WriteKnobPreference(void* sender, const char16_t* knobName, const char16_t* key, bool persist) override
    {
        CGUIKnob* knob = sender ? OptionalLayoutWidget<CGUIKnob>(knobName) : nullptr;
        if (knob && dynamic_cast<void*>(knob) == sender)
            knob->WritePreference(key, persist ? 1 : 0);
    }
    // The output buffer last applied on the setup screen (kept in the settings, which the slider shows
    // at start): a controller's interface found after start opens with it, as the computer's output
    // does. 0 while none was ever applied (the mixer keeps its own size).
    int GetBufferSliderFrames() override
    {
        int32_t frames = 0;
        return GetPreferenceInt32(u"Audio_Buffer_Size_Samples", &frames, 1) ? frames : 0;
    }
    // The mixer's usage views and events ("Offline", the controller's connection) go to the analytics
    // client, which keeps nothing while analytics is switched off.
    void SendAnalyticsEvent(const char* category, const char* action, const char* label) override
    {
        if (gAnalytics && category && action && label)
            gAnalytics->SendEvent(category, action, label, -1);
    }
    void SendAnalyticsView(const char* view) override
    {
        if (gAnalytics && view)
            gAnalytics->SendView(view);
    }
    void PostAfter(int delayMs, int message, intptr_t value, void* sender) override
    {
        PostAppMessageAfter(delayMs, message, value, sender);
    }

private:
    static CGUIPopupMenu* RoutingMenu(int kind)
    {
        return OptionalLayoutWidget<CGUIPopupMenu>(kind == 0 ? u"Aux Routing Menu" : u"Mic Routing Menu");
    }
};

CMixerHost g_mixerHost;

// What the computer-output player asks of the decks while it runs: the first deck plays on by itself
// (auto play), and the first two decks leave any jog scratch and platter scaling behind.
class CPlayerHost final : public IStandalonePlayerHost {
public:
    bool IsAutoPlayActive(int deck) override { return gDeckManager && gDeckManager->IsAutoPlayActive(deck); }
    void SetAutoPlay(int deck, bool on) override
    {
        if (gDeckManager)
            gDeckManager->SetAutoPlay(deck, on);
        // The deck's AUTO lamp follows once the main loop runs again.
        if (deck == 0 || deck == 1)
            PostAppMessage(deck == 0 ? kAutoButtonA : kAutoButtonB, on ? 1 : 0, nullptr);
    }
    void EndJogScratch(int deck) override
    {
        if (CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr)
            decoder->EndJogScratch(false);
    }
    void EndScratch(int deck) override
    {
        if (CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr)
            decoder->EndScratch(false);
    }
    void ResetPlatter(int deck) override
    {
        if (CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(deck) : nullptr)
            decoder->SetPlatterRevolutionScale(1.0);
    }
    void PostAfter(int delayMs, int message, intptr_t value, void* sender) override
    {
        PostAppMessageAfter(delayMs, message, value, sender);
    }
};

CPlayerHost g_playerHost;

}  // namespace

CScratchAudioHardware::CScratchAudioHardware() = default;

CScratchAudioHardware::~CScratchAudioHardware() { DeleteAudio(); }

void CScratchAudioHardware::CreateComputerOutput()
{
    if (m_player)
        return;
    InstallDeckProvider();
    CVirtualPlayerManager* decks = GetDeckPlayerManager();
    m_player = new CStandalonePlayer(decks ? decks->GetDecoder(0) : nullptr, g_playerHost);
    if (m_mixer)
        m_mixer->SetStandalonePlayer(m_player);
    // The setup screen's meter shows what the computer's output plays.
    if (auto* meter = OptionalLayoutWidget<CGUILevelMeter>(u"Level Meter SA")) {
        meter->SetMeterComponent(m_player->GetMeterComponent());
        meter->SetDirty(true);
    }
}

void CScratchAudioHardware::CreateMixer()
{
    if (m_mixer)
        return;
    InstallDeckProvider();
    // Every FX mode of the units the graphs place builds its effect map.
    RegisterEffectMaps();
    m_mixer = new CNativeMixer(g_mixerHost);
    // Before any graph is built: each build hands the limiter lamp to its limiters.
    m_mixer->SetLimiterIndicator(&m_limiterLamp);
    m_mixer->SetUsbDropoutIndicator(&m_usbLamp);
    CAudioStream::SetDropoutIndicator(&m_callbackLamp);
    // The supported controllers: a model's mode message builds its graph.
    m_mixer->SetControllerTable(GetSupportedAudioControllerRows(), kSupportedControllerCount);
    m_mixer->SetStandalonePlayer(m_player);
    // The recorder comes after the link it is given.
    m_recorder = new CRecordingManager(m_link);
    m_mixer->SetRecordingManager(m_recorder);
    // The recording panel drives it and applies its source once.
    if (CGUIRecordingManager* panel = GetRecordingPanel()) {
        panel->SetRecorder(m_recorder);
        panel->ApplyRecordSource();
    }
    if (m_startPending)
        StartComputerOutput();
}

void CScratchAudioHardware::CreateBatchAnalysers(const CBlockFormat* format)
{
    if (m_analysers)
        return;
    m_analysers = new CBatchAnalyserManager(format, gSongWriterManager);
    // The layout's batch analyser panel shows the workers' rows and drives the runs.
    if (auto* panel = dynamic_cast<CGUIBatchAnalyserManager*>(
            gLayoutManager ? gLayoutManager->FindElement(u"Batch Analyser Manager") : nullptr))
        panel->AttachAnalysisManager(m_analysers, gSongWriterManager);
}

bool CScratchAudioHardware::IsSongBeingAnalysed(CSongInfo* song)
{
    return m_analysers && song && m_analysers->IsBeingAnalysed(song);
}

void CScratchAudioHardware::SetBatchAnalysersRunning(bool running)
{
    if (!m_analysers)
        return;
    m_analysers->SetRunning(running);
    if (running)
        m_analysers->Start();
    else
        m_analysers->Stop(false);
}

void CScratchAudioHardware::DeleteAudio()
{
    // The fillers' threads stopped with the background work; the decks let go of them first.
    for (int deck = 0; deck < 4; ++deck)
        if (m_fillers[deck]) {
            m_fillers[deck]->StopThread();
            if (gDeckManager && gDeckManager->GetOverviewFiller(deck) == m_fillers[deck].get())
                gDeckManager->SetOverviewFiller(deck, nullptr);
            m_fillers[deck].reset();
        }
    if (m_analysers) {
        if (auto* panel = dynamic_cast<CGUIBatchAnalyserManager*>(
                gLayoutManager ? gLayoutManager->FindElement(u"Batch Analyser Manager") : nullptr))
            panel->DetachAnalysisManager();
        m_analysers->Shutdown();
        delete m_analysers;
        m_analysers = nullptr;
    }
    m_startPending = false;
    if (m_player)
        m_player->Stop();
    if (m_mixer) {
        m_mixer->SetStandalonePlayer(nullptr);
        m_mixer->CloseAudioStream();
        m_mixer->SetRecordingManager(nullptr);
    }
    if (CGUIRecordingManager* panel = GetRecordingPanel())
        panel->SetRecorder(nullptr);
    delete m_recorder;
    m_recorder = nullptr;
    m_midi.reset();
    if (m_link && !m_linkShutDown)
        m_link->Shutdown();
    delete m_link;
    m_link = nullptr;
    m_linkShutDown = false;
    if (auto* meter = OptionalLayoutWidget<CGUILevelMeter>(u"Level Meter SA"))
        meter->SetMeterComponent(nullptr);
    delete m_player;
    m_player = nullptr;
    delete m_mixer;
    m_mixer = nullptr;
    CAudioStream::SetDropoutIndicator(nullptr);
    // Both streams are closed now; nothing renders the decks any more.
    if (m_decks) {
        SetAudioDeckProvider(nullptr);
        delete m_decks;
        m_decks = nullptr;
    }
}

void CScratchAudioHardware::InstallDeckProvider()
{
    if (m_decks)
        return;
    m_decks = new CDeckEngineProvider(gDeckManager, gSamplePlayerManager);
    SetAudioDeckProvider(m_decks);
}

bool CScratchAudioHardware::IsMixerDisconnected() { return !m_mixer || CNativeMixer::IsDisconnectedMode(); }

void CScratchAudioHardware::StopRender()
{
    if (m_mixer)
        m_mixer->CloseAudioStream();
}

void CScratchAudioHardware::SetBufferSize(int frames)
{
    if (m_mixer)
        m_mixer->SetRequestedFrames(frames);
    // The computer's own output plays while no controller's audio does: it takes the size at once.
    if (m_player)
        m_player->SetFramesPerBuffer(frames);
}

void CScratchAudioHardware::RestartStream()
{
    if (m_mixer)
        m_mixer->RestartStream();
}

bool CScratchAudioHardware::IsComputerOutputRunning() { return m_player && (m_startPending || m_player->IsRunning()); }

void CScratchAudioHardware::StartComputerOutput()
{
    if (!m_player)
        return;
    // Before the mixer exists the start waits for it, so the output opens once, with the mixer's
    // computer graph.
    m_startPending = !m_mixer;
    if (!m_startPending)
        m_player->Start();
}

void CScratchAudioHardware::StopComputerOutput()
{
    m_startPending = false;
    if (m_player)
        m_player->Stop();
}

void CScratchAudioHardware::SetComputerOutputGain(float gain)
{
    if (m_player)
        m_player->SetGain(gain);
}

bool CScratchAudioHardware::CreateLink()
{
    if (m_link)
        return !m_linkShutDown;
    m_link = new CUSBDeviceLinkMac;
    // The link's start: the computer output plays, then no controller is announced.
    StartComputerOutput();
    m_link->Start();
    RescanMIDI(true);
    return true;
}

void CScratchAudioHardware::StopMIDI()
{
    if (gMIDIManager)
        gMIDIManager->Shutdown();  // lights off, queued before the ports close
    if (m_midi)
        m_midi->Close();
    m_midi.reset();
}

void CScratchAudioHardware::RescanMIDI(bool connect)
{
    // Let go: the controllers connected now are released, and hot-plugging goes on.
    if (!connect) {
        if (m_midi)
            m_midi->ReleaseControllers();
        return;
    }
    if (m_midi)
        m_midi->Close();
    if (!gMIDIManager)
        return;
    if (!m_midi) {
        std::unique_ptr<platform::CMIDIPorts> ports = platform::OpenSystemMIDIPorts("Vorlan DJ nuvio");
        if (!ports)
            return;  // no MIDI in this run
        m_midi = std::make_unique<CMIDIDeviceLayer>(gMIDIManager, std::move(ports));
    }
    m_midi->Open();
}

bool CScratchAudioHardware::SendMIDIPackets(int deviceId, const MIDIPacketRecord* const* packets, int count)
{
    return m_midi && m_midi->SendMIDIMessages(deviceId, packets, count);
}

void CScratchAudioHardware::DestroyLink()
{
    if (!HasLink())
        return;
    m_link->Shutdown();
    m_linkShutDown = true;
}

int CScratchAudioHardware::GetHardwareType() { return m_link ? m_link->GetDeviceType() : 0; }

bool CScratchAudioHardware::IsPhono() { return m_link && m_link->IsPhonoLevel(); }

void CScratchAudioHardware::SetPhono(bool phono)
{
    if (m_link)
        m_link->SetPhonoLevel(phono);
}

// The frames per buffer last applied (the computer output keeps them; a controller's stream opens with
// the same size).
int CScratchAudioHardware::GetBufferSize()
{
    return m_player ? m_player->GetFramesPerBuffer() : m_link ? m_link->GetBufferFrames() : 0;
}

uint32_t CScratchAudioHardware::GetFirmwareVersion() { return m_link ? m_link->GetFirmwareVersion() : 0; }

bool CScratchAudioHardware::IsReversed() { return m_link && m_link->AreInputsReversed(); }

void CScratchAudioHardware::SetReversed(bool reversed)
{
    if (m_link)
        m_link->SetInputsReversed(reversed);
}

void CScratchAudioHardware::StopLinkDevice()
{
    if (m_link)
        m_link->Disconnect();
}

void CScratchAudioHardware::InstallEventCallback(void (*callback)(int event, void* argument), void* argument)
{
    if (m_link)
        m_link->MatchDevices(callback, argument);
}

bool CScratchAudioHardware::IsRecording() { return m_recorder && m_recorder->IsRecording(); }

void CScratchAudioHardware::OpenUpdatePage() { CUpdateLink::OpenUpdatePage(); }

void CScratchAudioHardware::SendAnalyticsEvent(const char* category, const char* action, const char* label, int value)
{
    if (gAnalytics && category && action && label)
        gAnalytics->SendEvent(category, action, label, value);
}

void CScratchAudioHardware::SetAnalyticsOptOut(bool optedOut)
{
    if (gAnalytics)
        gAnalytics->SetOptOut(optedOut);
}

// The vendor's link only: no timecode input feeds a deck.
int CScratchAudioHardware::GetInputDeck(int) { return -1; }

// The vendor's link only: no decoders on its inputs to detach.
void CScratchAudioHardware::DetachDecoders() {}

void CScratchAudioHardware::LoadRecordingToDeck(int deck)
{
    if (!m_recorder)
        return;
    // A recording still running is stopped and its file closed before the deck reads it.
    if (m_recorder->IsRecording())
        m_recorder->Stop();
    const CWideString path = m_recorder->GetLastRecording();
    if (!gDeckManager || !gDatabaseManager || path.GetLength() == 0)
        return;
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(path.GetString(), false, false);
    if (!song)
        return;
    // A take repeats as a whole when it plays on a deck.
    song->SetTrackLooping(true);
    song->AddRef();
    gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false);
    song->Release();
}

std::u16string LateAudioStatusText(int32_t tookUs, int32_t bufferUs)
{
    // Short enough for the status bar's text box at the smallest window.
    char text[96];
    std::snprintf(text, sizeof text,
                  tookUs > bufferUs ? "AUDIO: gap in the output (took %.1f of %.1f ms)"
                                    : "AUDIO: output near a gap (took %.1f of %.1f ms)",
                  tookUs / 1000.0, bufferUs / 1000.0);
    return std::u16string(text, text + std::strlen(text));
}

void CScratchAudioHardware::ShowAudioLamps()
{
    for (CAudioLamp* lamp : {&m_limiterLamp, &m_callbackLamp, &m_usbLamp, &m_midiLamp}) {
        const int count = lamp->Take();
        if (count <= 0 || !gLayoutManager)
            continue;
        auto* indicator = dynamic_cast<CGUIHoldIndicator*>(gLayoutManager->FindElement(lamp->GetName()));
        if (!indicator)
            continue;
        // The AUDIO lamp says in the status bar why it lit, once each time it lights from dark.
        if (lamp == &m_callbackLamp && indicator->GetLitCount() == 0) {
            int32_t took = 0, buffer = 0;
            CAudioStream::GetLastLateCallback(&took, &buffer);
            if (buffer > 0)
                SetStatusBarText(LateAudioStatusText(took, buffer).c_str(), false, 2000, 6000);
        }
        // Each trigger is counted by the lamp; a tick's worth is at most a few dozen buffers.
        for (int i = 0; i < count && i < 1000; ++i)
            indicator->Trigger();
    }
}

namespace {
const char16_t* const kDeckOverviewNames[4] = {u"Buffer Overview A", u"Buffer Overview B", u"Buffer Overview C",
                                               u"Buffer Overview D"};

CGUIBufferOverview* DeckOverviewStrip(int deck)
{
    return gLayoutManager ? gLayoutManager->FindElementAs<CGUIBufferOverview>(kDeckOverviewNames[deck]) : nullptr;
}
}  // namespace

void CScratchAudioHardware::SetFillersEnabled(bool on)
{
    for (int deck = 0; deck < 4; ++deck) {
        if (m_fillers[deck])
            m_fillers[deck]->SetEnabled(on);
        if (CGUIBufferOverview* strip = DeckOverviewStrip(deck))
            strip->SetAutoFill(on);
    }
}

// Each deck's filler decodes every song the deck loads in full on its own thread: the whole overview,
// the automatic gain and (with that switch on) the automatic BPM, then a tag write.
void CScratchAudioHardware::CreateDeckFillers(const CBlockFormat* format)
{
    if (!gDeckManager)
        return;
    for (int deck = 0; deck < 4; ++deck) {
        if (m_fillers[deck])
            continue;
        m_fillers[deck] = std::make_unique<COverviewFiller>(format, DeckOverviewStrip(deck), true, false);
        m_fillers[deck]->SetEnabled(true);
        gDeckManager->SetOverviewFiller(deck, m_fillers[deck].get());
        m_fillers[deck]->StartThread();
    }
}

void CScratchAudioHardware::DetachFillerDisplays()
{
    for (std::unique_ptr<COverviewFiller>& filler : m_fillers)
        if (filler) {
            filler->StopThread();
            filler->SetOwnerView(nullptr);
        }
}
