#pragma once
// The audio side of the application object's hardware: the computer-output player, the native mixer
// (which hands the player its four-deck graph while no controller is connected, so every deck plays on
// the computer's own output), the USB link, the mix recorder and the batch analysers. It also answers
// the audio engine's hooks: a saved recording enters the library. It also switches the decks' overview
// fillers and lights the lamps of the audio thread (limiter, late callbacks, USB dropouts).
// Thread: main.

#include "app/scratch_ports.h"

#include <atomic>
#include <memory>
#include <string>
#include "audio/audio_hooks.h"

class CBatchAnalyserManager;
class COverviewFiller;
class CDeckEngineProvider;
class CNativeMixer;
class CRecordingManager;
class CUSBDeviceLinkMac;
class CStandalonePlayer;
class CMIDIDeviceLayer;

// A lamp the audio thread lights: Trigger only counts (lock-free); the GUI tick takes the count and
// lights the layout's hold indicator of that name.
class CAudioLamp final : public IAudioIndicator {
public:
    explicit CAudioLamp(const char16_t* name) : m_name(name) {}
    void Trigger() noexcept override { m_pending.fetch_add(1, std::memory_order_relaxed); }
    // Thread: main. The triggers since the last take.
    int Take() { return m_pending.exchange(0, std::memory_order_relaxed); }
    const char16_t* GetName() const { return m_name; }

private:
    const char16_t* m_name;
    std::atomic<int> m_pending{0};
};

// The status text that says why the AUDIO lamp lit: a callback took `tookUs` to make a buffer of
// `bufferUs` (more than half of it; more than all of it leaves a gap in the sound).
std::u16string LateAudioStatusText(int32_t tookUs, int32_t bufferUs);

class CScratchAudioHardware : public CScratchHardware {
public:
    CScratchAudioHardware();
    ~CScratchAudioHardware() override;
    CScratchAudioHardware(const CScratchAudioHardware&) = delete;
    CScratchAudioHardware& operator=(const CScratchAudioHardware&) = delete;

    void CreateComputerOutput() override;
    void CreateMixer() override;
    void DeleteAudio() override;
    void CreateBatchAnalysers(const CBlockFormat* format) override;
    bool IsSongBeingAnalysed(CSongInfo* song) override;
    void SetBatchAnalysersRunning(bool running) override;
    CBatchAnalyserManager* GetBatchAnalysers() override { return m_analysers; }

    bool IsMixerDisconnected() override;
    void StopRender() override;
    void SetBufferSize(int frames) override;
    void RestartStream() override;
    // The update page in the browser, with the running version in its query.
    void OpenUpdatePage() override;
    // Usage analytics, through the client made at start (nothing before it or after it).
    void SendAnalyticsEvent(const char* category, const char* action, const char* label, int value) override;
    void SetAnalyticsOptOut(bool optedOut) override;
    bool HasComputerOutput() override { return m_player != nullptr; }
    bool IsComputerOutputRunning() override;
    void StartComputerOutput() override;
    void StopComputerOutput() override;
    void SetComputerOutputGain(float gain) override;

    bool CreateLink() override;
    bool HasLink() override { return m_link && !m_linkShutDown; }
    void DestroyLink() override;
    int GetHardwareType() override;
    bool IsPhono() override;
    void SetPhono(bool phono) override;
    int GetBufferSize() override;
    uint32_t GetFirmwareVersion() override;
    bool IsReversed() override;
    void SetReversed(bool reversed) override;
    void StopLinkDevice() override;
    void InstallEventCallback(void (*callback)(int event, void* argument), void* argument) override;

    bool IsRecording() override;
    // Stops a recording still running, then loads the last recording onto the deck.
    void LoadRecordingToDeck(int deck) override;
    // The lamps the audio thread lit since the last tick ("Limiter Indicator", "Callback Dropout
    // Indicator", "USB Dropout Indicator") light on the screen.
    void ShowAudioLamps() override;
    void LightMIDILamp() override { m_midiLamp.Trigger(); }

    // MIDI ports: opened with the link (when the MIDI manager exists), closed by StopMIDI.
    void StopMIDI() override;
    void RescanMIDI(bool connect) override;
    bool SendMIDIPackets(int deviceId, const MIDIPacketRecord* const* packets, int count) override;

    // The link has no timecode inputs (no input deck, no decoders to detach).
    int GetInputDeck(int input) override;
    void DetachDecoders() override;
    // Switches the decks' overview fillers, and the strips' own filling from what each deck has
    // read, on or off.
    void SetFillersEnabled(bool on) override;
    void CreateDeckFillers(const CBlockFormat* format) override;
    void DetachFillerDisplays() override;

private:
    // Hands the deck manager's decks to the player and the mixer (installed with the first of them).
    void InstallDeckProvider();

    CDeckEngineProvider* m_decks = nullptr;
    CStandalonePlayer* m_player = nullptr;
    // The computer output was started before the mixer existed; it starts with the mixer.
    bool m_startPending = false;
    CNativeMixer* m_mixer = nullptr;
    // Shut down by DestroyLink, deleted with the recorder that points to it (DeleteAudio).
    CUSBDeviceLinkMac* m_link = nullptr;
    bool m_linkShutDown = false;
    CRecordingManager* m_recorder = nullptr;
    CBatchAnalyserManager* m_analysers = nullptr;
    // The decks' overview fillers (deck 0 to 3), made by CreateDeckFillers.
    std::unique_ptr<COverviewFiller> m_fillers[4];
    std::unique_ptr<CMIDIDeviceLayer> m_midi;
    // Lit by the mixer's limiters, the stream's late callbacks and the USB link's dropouts; installed
    // with the mixer, taken back before it goes.
    CAudioLamp m_limiterLamp{u"Limiter Indicator"};
    CAudioLamp m_callbackLamp{u"Callback Dropout Indicator"};
    CAudioLamp m_usbLamp{u"USB Dropout Indicator"};
    // Lit by a controller's dropout report (on the MIDI thread).
    CAudioLamp m_midiLamp{u"MIDI Dropout Indicator"};
};
