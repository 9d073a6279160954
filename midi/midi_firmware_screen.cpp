/*
 * Shows the course of a firmware update on the update screen and answers the application messages
 * that open it, fail it or press its buttons. The free functions look their widget up by name on
 * each call and hold no state, so a reloaded layout needs no new binding. CFirmwareScreenTexts
 * adds the state: the fraction last drawn and a pending refusal reason. A run goes from the enter
 * message through Started to repeated Progress calls; a reason passed to Refusing has to be there
 * before the error message that uses it arrives.
 */
#include "midi/midi_firmware_screen.h"

#include "bus/app_message_ids.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "midi/midi_firmware_update.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

CGUIMessageBox* FindBox(const char16_t* name)
{
    // A missing layout manager, an unknown name and an element of another type all come out as
    // null, so callers need one check.
    return gLayoutManager ? dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(name)) : nullptr;
}

}  // namespace

void ShowFirmwareMessage(const char16_t* text)
{
    if (CGUIMessageBox* box = FindBox(u"Firmware Update Message")) {
        box->Hide();
        box->SetMessage(text);
        box->Show();
        box->SetPadding(0);
    }
}

void ShowFirmwareCompletion(const char16_t* text)
{
    if (CGUIMessageBox* box = FindBox(u"Firmware Update Message 3"))
        box->SetMessage(text);
}

void ShowFirmwareErrorCode(int code)
{
    CGUIMessageBox* box = FindBox(u"Firmware Error Code");
    if (!box)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "ERROR #: %i", code);
    // The text is plain ASCII, so widening it char by char is exact; the temporary string lives
    // until SetMessage returns.
    box->SetMessage(std::u16string(text, text + std::char_traits<char>::length(text)).c_str());
}

void ShowFirmwareStatus(bool upToDate)
{
    if (CGUIMessageBox* box = FindBox(u"Firmware Status"))
        box->SetMessage(upToDate ? u"Up To Date" : u"Update Available");
    if (CGUIElement* button = gLayoutManager ? gLayoutManager->FindElement(u"Firmware Update Button") : nullptr) {
        if (upToDate)
            button->Hide();
        else
            button->Show();
    }
}

namespace {

void ShowVersionText(const char16_t* name, uint32_t version, bool empty)
{
    CGUIMessageBox* box = FindBox(name);
    if (!box)
        return;
    char text[16] = "";
    if (!empty)
        std::snprintf(text, sizeof text, "0x%08x", unsigned(version));
    box->SetMessage(std::u16string(text, text + std::char_traits<char>::length(text)).c_str());
}

}  // namespace

void ShowNS7FirmwareVersion(int model, uint32_t version)
{
    ShowVersionText(u"Firmware Version", version, false);
    // ShowNumarkAudioFirmwareVersion writes to this same box, so it has to run after this function
    // or its version is wiped.
    ShowVersionText(u"H8 Firmware Version", 0, true);
    ShowFirmwareStatus(IsNS7UpToDate(model, version));
}

void ShowNumarkAudioFirmwareVersion(uint32_t version) { ShowVersionText(u"H8 Firmware Version", version, false); }

void SetFirmwareProgress(float fraction)
{
    if (!gLayoutManager)
        return;
    if (auto* bar = dynamic_cast<CGUIProgressBar*>(gLayoutManager->FindElement(u"Firmware Update Progress")))
        bar->SetProgress(fraction < 0.0f ? 0.0f : fraction > 1.0f ? 1.0f : fraction);
}

CFirmwareScreenTexts::CFirmwareScreenTexts(const char16_t* enterText, const void* exchange)
    : m_enterText(enterText), m_exchange(exchange)
{
    for (int message : {kEnterFirmwareUpdateMode, kFirmwareUpdateError, kFirmwareUpdateYes, kFirmwareUpdateNo})
        RegisterForAppMessage(message, this);
}

CFirmwareScreenTexts::~CFirmwareScreenTexts()
{
    // Must list the same messages as the constructor; one left out would leave the dispatcher with
    // a pointer to a destroyed object.
    for (int message : {kEnterFirmwareUpdateMode, kFirmwareUpdateError, kFirmwareUpdateYes, kFirmwareUpdateNo})
        UnregisterFromAppMessage(message, this);
}

bool CFirmwareScreenTexts::Receive(int message, intptr_t value, void* sender)
{
    if (message == kEnterFirmwareUpdateMode) {
        ShowFirmwareMessage(m_enterText);
        ShowFirmwareCompletion(u"");
        if (CGUIMessageBox* box = FindBox(u"Firmware Error Code"))
            box->SetMessage(u"");
        // Sent last, so the old completion text and error code are already gone when the screen
        // opens.
        SendAppMessage(kFirmwareUpdateScreen, 1, this);
        return true;
    }
    if (message == kFirmwareUpdateYes || message == kFirmwareUpdateNo) {
        // The screen's buttons answer once; they do not stay lit.
        const char16_t* name = message == kFirmwareUpdateYes ? u"Firmware Update Yes" : u"Firmware Update No";
        if (auto* button = gLayoutManager ? dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name)) : nullptr)
            button->SetState(false);
        return false;
    }
    // Several models may each own such an object, so the sender check keeps one model's failure
    // from changing the text for another.
    if (message == kFirmwareUpdateError && value != 0 && sender == m_exchange) {
        // An exchange refused for the setting or its image sends nothing; the screen says why.
        if (!AreFirmwareUpdatesEnabled())
            ShowFirmwareMessage(kFirmwareUpdatesOffText);
        else
            ShowFirmwareMessage(m_refusal.empty() ? kFirmwareRetryText : m_refusal.c_str());
        // A reason serves one failure; kept longer, it would replace the retry question at the
        // next one.
        m_refusal.clear();
        return false;
    }
    return false;
}

void CFirmwareScreenTexts::Started()
{
    ShowFirmwareMessage(kFirmwareUpdatingText);
    ShowFirmwareCompletion(u"");
    // A negative value means nothing drawn yet, so the call below draws the empty bar even if the
    // last run also stopped at 0.
    m_shown = -1.0f;
    Progress(0.0f);
}

void CFirmwareScreenTexts::Progress(float fraction)
{
    // Compares with the fraction last drawn, not last reported, so small steps add up: after
    // 0.5000, 0.5004 is skipped and 0.5011 is drawn.
    if (m_shown >= 0.0f && std::fabs(fraction - m_shown) < 0.001f)
        return;
    m_shown = fraction;
    SetFirmwareProgress(fraction);
}
