#pragma once
// Audio hooks for tests: status texts and messages are recorded instead of passed on, the controller
// mode and the sender's name are what the test sets. Installed for the object's life.

#include <string>
#include <vector>

#include "audio/audio_hooks.h"

namespace nuvio_test {

class CRecordingAudioHooks : public CAudioHooks {
public:
    CRecordingAudioHooks() { SetAudioHooks(this); }
    ~CRecordingAudioHooks() override { SetAudioHooks(nullptr); }
    CRecordingAudioHooks(const CRecordingAudioHooks&) = delete;
    CRecordingAudioHooks& operator=(const CRecordingAudioHooks&) = delete;

    void ShowStatusText(const char16_t* text, int ms) override
    {
        texts.emplace_back(text);
        displayMs.push_back(ms);
    }
    void SendMessage(AudioMessage message, intptr_t) override { messages.push_back(message); }
    ControllerMode GetControllerMode() override { return mode; }
    const char16_t* GetSenderName(void*) override { return senderName; }

    std::vector<std::u16string> texts;
    std::vector<int> displayMs;
    std::vector<AudioMessage> messages;
    ControllerMode mode = ControllerMode::kNone;
    const char16_t* senderName = nullptr;
};

}  // namespace nuvio_test
