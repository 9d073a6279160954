#pragma once
// The audio side of the application object's hardware: the computer-output player, the native mixer
// (which hands the player its four-deck graph while no controller is connected, so every deck plays on
// the computer's own output), the USB link, the mix recorder and the batch analysers. It also answers
// the audio engine's hooks: a saved recording enters the library. MIDI and the overview fillers answer
// "not there" here.
// Thread: main.

#include "app/scratch_ports.h"

#include <memory>
#include "audio/audio_hooks.h"

class CBatchAnalyserManager;
class CDeckEngineProvider;
class CNativeMixer;
class CRecordingManager;
class CUSBDeviceLinkMac;
class CStandalonePlayer;
class CMIDIDeviceLayer;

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

    // MIDI ports: opened with the link (when the MIDI manager exists), closed by StopMIDI.
    void StopMIDI() override;
    void RescanMIDI(bool connect) override;
    bool SendMIDIPackets(int deviceId, const MIDIPacketRecord* const* packets, int count) override;

    // A saved recording enters the library (the crate "Recorded" follows once crates exist).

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
    std::unique_ptr<CMIDIDeviceLayer> m_midi;
};
