#include "app/scratch_audio_hardware.h"

#include "bus/virtual_player_manager.h"
#include "app/startup.h"
#include "audio/deck_engine_provider.h"
#include "audio/native_mixer.h"
#include "audio/standalone_player.h"
#include "controls/supported_controllers.h"
#include "deck/analysis/batch_analyser.h"
#include "deck/deck_manager.h"
#include "effects/maps/effect_maps.h"

CScratchAudioHardware::~CScratchAudioHardware() { DeleteAudio(); }

void CScratchAudioHardware::CreateComputerOutput()
{
    if (m_player)
        return;
    InstallDeckProvider();
    CVirtualPlayerManager* decks = GetDeckPlayerManager();
    m_player = new CStandalonePlayer(decks ? decks->GetDecoder(0) : nullptr);
    if (m_mixer)
        m_mixer->SetStandalonePlayer(m_player);
}

void CScratchAudioHardware::CreateMixer()
{
    if (m_mixer)
        return;
    InstallDeckProvider();
    // Every FX mode of the units the graphs place builds its effect map.
    RegisterEffectMaps();
    m_mixer = new CNativeMixer;
    // The supported controllers: a model's mode message builds its graph.
    m_mixer->SetControllerTable(GetSupportedAudioControllerRows(), kSupportedControllerCount);
    m_mixer->SetStandalonePlayer(m_player);
}

void CScratchAudioHardware::CreateBatchAnalysers(const CBlockFormat* format)
{
    if (!m_analysers)
        m_analysers = new CBatchAnalyserManager(format, gSongWriterManager);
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
    if (m_analysers) {
        m_analysers->Shutdown();
        delete m_analysers;
        m_analysers = nullptr;
    }
    if (m_player)
        m_player->Stop();
    if (m_mixer)
        m_mixer->SetStandalonePlayer(nullptr);
    delete m_player;
    m_player = nullptr;
    delete m_mixer;
    m_mixer = nullptr;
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
}

void CScratchAudioHardware::RestartStream()
{
    if (m_mixer)
        m_mixer->RestartStream();
}

bool CScratchAudioHardware::IsComputerOutputRunning() { return m_player && m_player->IsRunning(); }

void CScratchAudioHardware::StartComputerOutput()
{
    if (m_player)
        m_player->Start();
}

void CScratchAudioHardware::StopComputerOutput()
{
    if (m_player)
        m_player->Stop();
}

void CScratchAudioHardware::SetComputerOutputGain(float gain)
{
    if (m_player)
        m_player->SetGain(gain);
}
