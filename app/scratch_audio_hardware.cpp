#include "app/scratch_audio_hardware.h"

#include "app/bus/virtual_player_manager.h"
#include "audio/native_mixer.h"
#include "audio/standalone_player.h"

CScratchAudioHardware::~CScratchAudioHardware()
{
    DeleteAudio();
}

void CScratchAudioHardware::CreateComputerOutput()
{
    if (m_player)
        return;
    CVirtualPlayerManager* decks = GetDeckPlayerManager();
    m_player = new CStandalonePlayer(decks ? decks->GetDecoder(0) : nullptr);
    if (m_mixer)
        m_mixer->SetStandalonePlayer(m_player);
}

void CScratchAudioHardware::CreateMixer()
{
    if (m_mixer)
        return;
    m_mixer = new CNativeMixer;
    m_mixer->SetStandalonePlayer(m_player);
}

void CScratchAudioHardware::DeleteAudio()
{
    if (m_player)
        m_player->Stop();
    if (m_mixer)
        m_mixer->SetStandalonePlayer(nullptr);
    delete m_player;
    m_player = nullptr;
    delete m_mixer;
    m_mixer = nullptr;
}

bool CScratchAudioHardware::IsMixerDisconnected()
{
    return !m_mixer || CNativeMixer::IsDisconnectedMode();
}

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

bool CScratchAudioHardware::IsComputerOutputRunning()
{
    return m_player && m_player->IsRunning();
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
