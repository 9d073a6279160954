#pragma once
// Audio hooks for tests: messages are recorded instead of passed on, the sender's name is what the
// test sets; status-bar texts are recorded where every layer sends them, in
// the application hooks. Both are installed for the object's life.

#include "tests/support/null_hooks.h"
#include <string>
#include <vector>

#include "audio/audio_hooks.h"
#include "bus/app_hooks.h"

namespace nuvio_test {

class CRecordingAudioHooks : public CNullAudioHooks {
public:
    CRecordingAudioHooks()
    {
        SetAudioHooks(this);
        SetAppHooks(&m_statusBar);
    }
    ~CRecordingAudioHooks() override
    {
        SetAppHooks(nullptr);
        SetAudioHooks(nullptr);
    }
    CRecordingAudioHooks(const CRecordingAudioHooks&) = delete;
    CRecordingAudioHooks& operator=(const CRecordingAudioHooks&) = delete;

    void SendMessage(AudioMessage message, intptr_t) override { messages.push_back(message); }
    const char16_t* GetSenderName(void*) override { return senderName; }
    int GetActiveDeck(int side) override { return side >= 0 && side < 2 ? activeDecks[side] : side; }
    void SetMicLevelMeter(CAudioProcessingComponent* node) override
    {
        micLevelMeter = node;
        ++micLevelCalls;
    }

    std::vector<std::u16string> texts;
    std::vector<int> displayMs;
    std::vector<bool> urgent;
    // The deck each controller side shows.
    int activeDecks[2] = {0, 1};
    std::vector<AudioMessage> messages;
    const char16_t* senderName = nullptr;
    // What the "Mic Level" meter was last given to show.
    CAudioProcessingComponent* micLevelMeter = nullptr;
    int micLevelCalls = 0;

private:
    class CStatusBar : public CNullAppHooks {
    public:
        explicit CStatusBar(CRecordingAudioHooks* owner) : m_owner(owner) {}
        bool SetStatusBarText(const char16_t* text, bool urgent, int, int maximumMs) override
        {
            m_owner->texts.emplace_back(text ? text : u"");
            m_owner->urgent.push_back(urgent);
            m_owner->displayMs.push_back(maximumMs);
            return true;
        }

    private:
        CRecordingAudioHooks* m_owner;
    } m_statusBar{this};
};

}  // namespace nuvio_test
