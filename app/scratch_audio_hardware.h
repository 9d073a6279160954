#pragma once
// The audio side of the application object's hardware: the computer-output player that plays the
// first deck on the computer's own output, the native mixer and the batch analysers. The maker's USB
// link, MIDI and the overview fillers answer "not there" here.
// Thread: main.

#include "app/scratch_ports.h"

class CBatchAnalyserManager;
class CDeckEngineProvider;
class CNativeMixer;
class CStandalonePlayer;

class CScratchAudioHardware : public CScratchHardware {
public:
    CScratchAudioHardware() = default;
    ~CScratchAudioHardware() override;
    CScratchAudioHardware(const CScratchAudioHardware&) = delete;
    CScratchAudioHardware& operator=(const CScratchAudioHardware&) = delete;

    void CreateComputerOutput() override;
    void CreateMixer() override;
    void DeleteAudio() override;
    void CreateBatchAnalysers(const CBlockFormat* format) override;
    bool IsSongBeingAnalysed(CSongInfo* song) override;
    void SetBatchAnalysersRunning(bool running) override;

    bool IsMixerDisconnected() override;
    void StopRender() override;
    void SetBufferSize(int frames) override;
    void RestartStream() override;
    bool HasComputerOutput() override { return m_player != nullptr; }
    bool IsComputerOutputRunning() override;
    void StartComputerOutput() override;
    void StopComputerOutput() override;
    void SetComputerOutputGain(float gain) override;

private:
    // Hands the deck manager's decks to the player and the mixer (installed with the first of them).
    void InstallDeckProvider();

    CDeckEngineProvider* m_decks = nullptr;
    CStandalonePlayer* m_player = nullptr;
    CNativeMixer* m_mixer = nullptr;
    CBatchAnalyserManager* m_analysers = nullptr;
};
