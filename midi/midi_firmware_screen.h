#pragma once
// The firmware-update screen as one controller's update shows it. Each firmware-capable model's input
// manager owns one: kEnterFirmwareUpdateMode shows the model's warning and opens the screen; the
// manager reports the start, the progress and the end; a failure of the manager's own exchange
// (kFirmwareUpdateError sent by it) shows the retry question, or, while updates are switched off
// ("midi_firmware_updates"), says so; the screen's Yes and No buttons are switched off once their
// message went out. The widgets are found by their layout names ("Firmware Update
// Message", "Firmware Update Message 3", "Firmware Error Code", "Firmware Update Progress"); a
// missing one is skipped.
// Thread: main thread only.

#include "bus/message_dispatcher.h"

#include <cstdint>
#include <string>

inline constexpr char16_t kFirmwareAudioStopsText[] = u"Audio output will stop while updating the firmware.";
inline constexpr char16_t kFirmwareTwitchAudioStopsText[] =
    u"Audio output will stop while updating the firmware and Twitch will restart";
inline constexpr char16_t kFirmwareUpdatingText[] = u"Updating the Firmware.";
inline constexpr char16_t kFirmwareRetryText[] =
    u"An error occurred while updating the firmware.  Do you wish to try again?";
inline constexpr char16_t kFirmwareCompletedText[] =
    u"Firmware Update Completed Successfully. Please wait while FENK reconnects.";
inline constexpr char16_t kFirmwareUpdatesOffText[] =
    u"Firmware updates are switched off (setting \"midi_firmware_updates\").";
inline constexpr char16_t kTwitchUpdatedText[] = u"Firmware upgrade successful. Your controller will restart.";

// "Firmware Update Message": hidden, given `text`, shown, padding 0.
void ShowFirmwareMessage(const char16_t* text);
// "Firmware Update Message 3".
void ShowFirmwareCompletion(const char16_t* text);
// "Firmware Error Code": "ERROR #: <code>".
void ShowFirmwareErrorCode(int code);
// "Firmware Status": "Up To Date" with the "Firmware Update Button" hidden, or "Update Available" with
// the button shown.
void ShowFirmwareStatus(bool upToDate);
// An NS7-family controller's firmware `version`: "Firmware Version" shows it as 0x%08x, "H8 Firmware
// Version" is emptied, and the status tells whether the model's threshold is reached (0 counts as
// up to date).
void ShowNS7FirmwareVersion(int model, uint32_t version);
// "H8 Firmware Version": the Numark audio device's reported version as 0x%08x.
void ShowNumarkAudioFirmwareVersion(uint32_t version);
// "Firmware Update Progress" at `fraction` (0..1).
void SetFirmwareProgress(float fraction);

class CFirmwareScreenTexts : public CMessageReceiver {
public:
    // `enterText` is the model's warning; `exchange` is the object that sends the exchange's
    // kFirmwareUpdateError (both outlive this object).
    CFirmwareScreenTexts(const char16_t* enterText, const void* exchange);
    ~CFirmwareScreenTexts() override;
    CFirmwareScreenTexts(const CFirmwareScreenTexts&) = delete;
    CFirmwareScreenTexts& operator=(const CFirmwareScreenTexts&) = delete;

    bool Receive(int message, intptr_t value, void* sender) override;
    // The exchange started: "Updating the Firmware." and an empty bar.
    void Started();
    // The bar follows the exchange; redrawn only when it moved by a visible step.
    void Progress(float fraction);
    // The exchange is being refused for `reason` (its kFirmwareUpdateError follows): the screen gives
    // the reason instead of the retry question.
    void Refusing(std::u16string reason) { m_refusal = std::move(reason); }

private:
    const char16_t* m_enterText;
    const void* m_exchange;
    float m_shown = -1.0f;
    std::u16string m_refusal;
};
