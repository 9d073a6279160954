/*
 * Builds the input manager that suits a controller's mode and gives several models behaviour on
 * top of the shared mapping engine. Packets arrive on the MIDI receive thread, where the overrides
 * pick out status reports before or after the base class dispatches the packet, and pass them on
 * through atomics, posted messages or the sysex capture. App messages then show those reports or
 * start a firmware update or identity request, which the manager's task carries forward by asking
 * for priority until it ends. The NS7 and Xone:DX managers also follow deck outputs to set
 * per-deck modifiers, whose indices they look up again after each mapping load.
 */
#include "midi/midi_input_manager_models.h"

#include "midi/midi_ns7_audio_log.h"

#include <cstdio>

#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "deck/deck_manager.h"
#include "foundation/clock.h"
#include "foundation/support_folder.h"
#include "gui/gui_knob.h"
#include "gui/layout_manager.h"
#include "gui/status_bar.h"
#include "midi/midi_hooks.h"
#include "midi/midi_manager.h"

#include <cstring>
#include <memory>

// The caller owns the result. A mode with no case of its own gets the plain manager, so a new
// model works from its mapping alone until it needs special handling.
std::unique_ptr<CMIDIInputManager> CreateModelInputManager(int modeMessage, int deviceId, const char16_t* deviceName,
                                                           CMIDIManager* manager)
{
    switch (modeMessage) {
    case kNumarkNS7Mode:
    case kNumarkNK14Mode:
    case kNS6Mode:
        return std::make_unique<CMIDIInputManagerNS7>(deviceId, deviceName);
    case kAHDXMode:
        return std::make_unique<CMIDIInputManagerAHDX>(deviceId, deviceName, manager);
    case kNovationTwitchMode:
        return std::make_unique<CMIDIInputManagerTwitch>(deviceId, deviceName, manager);
    case kMixDeckExpressModel:
        return std::make_unique<CMIDIInputManagerMixDeckExpress>(deviceId, deviceName);
    case kDenonHCXMode:
        return std::make_unique<CMIDIInputManagerHCX>(deviceId, deviceName);
    default:
        return std::make_unique<CMIDIInputManager>(deviceId, deviceName);
    }
}

// ---- The firmware-update screen

CFirmwareScreenWatch::CFirmwareScreenWatch()
{
    RegisterForAppMessage(kFirmwareUpdateScreen, this);
    RegisterForAppMessage(kSetupScreen, this);
    RegisterForAppMessage(kMainScreen, this);
}

CFirmwareScreenWatch::~CFirmwareScreenWatch()
{
    UnregisterFromAppMessage(kMainScreen, this);
    UnregisterFromAppMessage(kSetupScreen, this);
    UnregisterFromAppMessage(kFirmwareUpdateScreen, this);
}

// HandlePacket reads the flag on the receive thread, hence the atomic store.
bool CFirmwareScreenWatch::Receive(int message, intptr_t value, void*)
{
    // Only a screen being shown moves the flag: kFirmwareUpdateScreen with 1 sets it, kMainScreen
    // or kSetupScreen with 1 clears it, and a value of 0 leaves it as it was.
    if (value != 0)
        m_showing.store(message == kFirmwareUpdateScreen, std::memory_order_release);
    return false;
}

namespace {

// Finds the four per-deck modifiers named `prefix` + "A".."D" + `suffix`.
void FindDeckModifiers(const CMIDIInputManager& manager, const char* prefix, const char* suffix, int out[4])
{
    // With "Shift " and " Modifier", deck 0 looks up "Shift A Modifier" and deck 3 "Shift D
    // Modifier". A name the mapping lacks leaves -1 in its slot.
    for (int deck = 0; deck < 4; ++deck) {
        const std::string name = std::string(prefix) + char('A' + deck) + suffix;
        out[deck] = manager.FindModifier(name.c_str());
    }
}

}  // namespace

// ---- NS7 family

CMIDIInputManagerNS7::CMIDIInputManagerNS7(int deviceId, const char16_t* deviceName)
    : CMIDIInputManager(deviceId, deviceName)
{
    RegisterForAppMessage(kNS7FirmwareUpdateMode, this);
}

CMIDIInputManagerNS7::~CMIDIInputManagerNS7()
{
    UnregisterFromAppMessage(kNS7FirmwareUpdateMode, this);
    UnregisterOutputs();
}

bool CMIDIInputManagerNS7::Receive(int message, intptr_t value, void*)
{
    // The controller reported an error (controller 112): its code is shown on the main thread.
    if (message == kNS7FirmwareUpdateMode && value == 3 && GetLastErrorCode() >= 0)
        ShowFirmwareErrorCode(GetLastErrorCode());
    return false;
}

// Waiting log lines are reason enough to run, even when learn has nothing to do.
float CMIDIInputManagerNS7::GetPriority(uint32_t now)
{
    return GetNS7AudioLog().GetPending() > 0 ? 1.0f : CMIDIInputManager::GetPriority(now);
}

void CMIDIInputManagerNS7::Run()
{
    GetNS7AudioLog().Drain();
    // The learn step runs only when it asked for the run itself.
    if (CMIDIInputManager::GetPriority(GetMilliseconds()) > 0.0f)
        CMIDIInputManager::Run();
}

// Called after each mapping load, so the flag keeps a second load from registering the same
// receivers again.
void CMIDIInputManagerNS7::RegisterOutputs()
{
    if (m_registered)
        return;
    for (int deck = 0; deck < 4; ++deck)
        RegisterUserOutputReceiver(kCuePointMode, this, deck, kDefaultDecks);
    m_registered = true;
}

// Does nothing when no mapping was ever loaded, which lets the destructor call it unconditionally.
void CMIDIInputManagerNS7::UnregisterOutputs()
{
    if (!m_registered)
        return;
    for (int deck = 0; deck < 4; ++deck)
        UnregisterUserOutputReceiver(kCuePointMode, this, deck, kDefaultDecks);
    m_registered = false;
}

// The base must load first, because the modifiers get their names and indices there. The receivers
// are registered last so that the first output already finds the indices filled in.
void CMIDIInputManagerNS7::LoadMappingDocument(const TiXmlDocument& document)
{
    CMIDIInputManager::LoadMappingDocument(document);
    FindDeckModifiers(*this, "Set Cue Point Mode ", "", m_deckModifier);
    RegisterOutputs();
}

// Cue point mode 1 turns the deck's modifier on and any other mode turns it off. The deck range
// check guards the four-slot index array.
void CMIDIInputManagerNS7::OnOutput(UserIO_MessageData* record)
{
    if (!record || record->event != kCuePointMode || record->deck < 0 || record->deck >= 4)
        return;
    SetModifierState(m_deckModifier[record->deck], record->GetInt() == 1);
}

// Looks through the packet for the controller's own reports. Nothing is consumed: the base
// receives the whole packet afterwards, even when the scan stopped early.
void CMIDIInputManagerNS7::HandlePacket(const MIDIPacketRecord& packet)
{
    const uint32_t length = packet.length;
    // Sysex and packets that are not whole 3-byte messages skip the scan, so m[1] and m[2] stay
    // inside the data. Six bytes are read at 0 and 3; four bytes are not scanned at all.
    if (length > 0 && length <= kMIDIPacketCapacity && packet.data[0] != 0xF0 && length % 3 == 0) {
        for (uint32_t at = 0; at < length; at += 3) {
            const uint8_t* m = packet.data + at;
            if (m[0] != 0xB0)
                continue;
            const int value = m[2] & 0x7F;
            // A break inside the switch leaves only the switch, so this flag carries the wish to
            // end the loop as well.
            bool stop = false;
            switch (m[1]) {
            case 110: {
                // The controller's audio dropped out; during an update that is the controller restarting
                // with its new firmware.
                char line[CNS7AudioLog::kLineBytes];
                std::unique_ptr<char[]> name(GetDeviceName().ToUTF8());
                std::snprintf(line, sizeof line, "%u ms: %s reported an audio dropout", GetMilliseconds(),
                              name ? name.get() : "");
                GetNS7AudioLog().Write(line);
                if (CMIDIHooks* hooks = GetMIDIHooks())
                    hooks->OnControllerDropout();
                if (m_screen.IsShowing()) {
                    PostAppMessage(kNS7FirmwareUpdateMode, 0, this);
                    PostAppMessage(kFirmwareUpdateComplete, 1, this);
                }
                break;
            }
            case 125: {
                // Bit 0 chooses between A (clear) and B (set) unless bit 2 is set; bit 1 chooses
                // in the same way, but only while bit 3 is set. The two choices are combined, so 0
                // gives A, 1 gives B, 4 gives neither, 14 gives B, and 9 gives both: B from bit 0
                // and A from bit 1.
                const bool a = ((value & 4) ? false : !(value & 1)) || ((value & 8) && !(value & 2));
                const bool b = ((value & 1) && !(value & 4)) || ((value & 8) && (value & 2));
                SendAppMessage(kV7DeckAActive, a ? 1 : 0, this);
                SendAppMessage(kV7DeckBActive, b ? 1 : 0, this);
                stop = true;
                break;
            }
            case 111:
                // The value 3 ends the update and is posted as mode 0 with a completion. It is not
                // forwarded as it stands, because Receive takes mode 3 for an error. Values other
                // than 1, 2 and 3 post nothing.
                if (value == 3) {
                    PostAppMessage(kNS7FirmwareUpdateMode, 0, this);
                    PostAppMessage(kFirmwareUpdateComplete, 1, this);
                } else if (value == 1 || value == 2) {
                    PostAppMessage(kNS7FirmwareUpdateMode, value, this);
                }
                stop = true;
                break;
            case 112:
                // A code above 14 is neither stored nor posted, and it ends the scan.
                if (value > 14) {
                    stop = true;
                    break;
                }
                // Stored before the message is posted, since Receive reads the code back when mode
                // 3 reaches it.
                m_errorCode.store(value, std::memory_order_relaxed);
                PostAppMessage(kNS7FirmwareUpdateMode, 3, this);
                PostAppMessage(kFirmwareUpdateError, 1, this);
                break;
            default:
                break;
            }
            if (stop)
                break;
        }
    }
    CMIDIInputManager::HandlePacket(packet);
}

// ---- Xone:DX

CMIDIInputManagerAHDX::CMIDIInputManagerAHDX(int deviceId, const char16_t* deviceName, CMIDIManager* manager)
    : CMIDIInputManager(deviceId, deviceName), m_manager(manager), m_update(manager, deviceName, deviceName)
{
    RegisterForAppMessage(kFirmwareUpdateYes, this);
    RegisterForAppMessage(kFirmwareUpdateNo, this);
    RegisterForAppMessage(kSetupScreen, this);
}

bool CMIDIInputManagerAHDX::Receive(int message, intptr_t value, void*)
{
    // The set-up screen shows the last reported version's status (the report arrives on the MIDI
    // thread, the screen is drawn here).
    if (message == kSetupScreen) {
        // The major version stays negative until a report has come in, so nothing is shown for a
        // controller that has not answered yet.
        if (value != 0 && GetMajorVersion() >= 0)
            ShowFirmwareStatus(!IsUpdateAvailable());
        return false;
    }
    if (!m_manager)
        return false;
    if (message == kFirmwareUpdateYes) {
        // A second yes during an update counts as handled but must not begin another one.
        if (m_update.IsRunning())
            return true;
        // Output is paused before Begin, so ordinary output is already held when the update
        // starts. If Begin fails and leaves the update idle, the pause is undone below; a failure
        // in any other state keeps it.
        m_manager->SetOutputPaused(GetDeviceName().GetString(), true);
        if (m_update.Begin(GetMilliseconds())) {
            m_texts.Started();
            Start();
        } else if (m_update.GetState() == CXoneDXFirmwareUpdate::kIdle)
            m_manager->SetOutputPaused(GetDeviceName().GetString(), false);
        return true;
    }
    if (message == kFirmwareUpdateNo) {
        // The set-up screen returns and output resumes only if Cancel accepts; otherwise the
        // update and the pause stay as they are.
        if (m_update.Cancel()) {
            SendAppMessage(kSetupScreen, 1, this);
            m_manager->SetOutputPaused(GetDeviceName().GetString(), false);
        }
        return true;
    }
    return false;
}

float CMIDIInputManagerAHDX::GetPriority(uint32_t now)
{
    return m_update.IsRunning() ? 1.0f : CMIDIInputManager::GetPriority(now);
}

// Each run does either an update step or the learn step, so learn assigns nothing while an update
// is running.
void CMIDIInputManagerAHDX::Run()
{
    if (m_update.IsRunning()) {
        m_update.Step(GetMilliseconds());
        m_texts.Progress(m_update.GetProgress());
    } else {
        CMIDIInputManager::Run();
    }
}

CMIDIInputManagerAHDX::~CMIDIInputManagerAHDX()
{
    UnregisterFromAppMessage(kSetupScreen, this);
    UnregisterFromAppMessage(kFirmwareUpdateNo, this);
    UnregisterFromAppMessage(kFirmwareUpdateYes, this);
    // An update cut off by the manager's destruction is reported as an error. The sender is null
    // because this object is about to be gone.
    if (m_update.IsRunning())
        PostAppMessage(kFirmwareUpdateError, 1, nullptr);
    if (m_registered)
        for (int deck = 0; deck < 4; ++deck)
            UnregisterUserOutputReceiver(kDeckActive, this, deck, kDefaultDecks);
}

// The lookup runs on each load, as a new mapping can move the modifiers to other indices; the
// registration is made only once.
void CMIDIInputManagerAHDX::LoadMappingDocument(const TiXmlDocument& document)
{
    CMIDIInputManager::LoadMappingDocument(document);
    FindDeckModifiers(*this, "Shift ", " Modifier", m_deckModifier);
    if (!m_registered) {
        for (int deck = 0; deck < 4; ++deck)
            RegisterUserOutputReceiver(kDeckActive, this, deck, kDefaultDecks);
        m_registered = true;
    }
}

void CMIDIInputManagerAHDX::OnOutput(UserIO_MessageData* record)
{
    // Only a deck becoming active matters; the record for a deck going inactive is ignored, so one
    // layer switch is handled once.
    if (!record || record->event != kDeckActive || record->deck < 0 || record->deck >= 4 || !record->GetBool())
        return;
    const int deck = record->deck;
    const int partner = gDeckManager ? gDeckManager->GetLayerPartnerDeck(deck) : -1;
    // Without a partner deck, or with either shift modifier absent from the mapping, both states
    // stay untouched and no shift message is sent.
    if (partner < 0 || partner >= 4 || m_deckModifier[deck] < 0 || m_deckModifier[partner] < 0)
        return;
    // A shift held while the layer switched stays with the deck that is now active.
    const bool state = GetModifierState(m_deckModifier[deck]) || GetModifierState(m_deckModifier[partner]);
    // If deck 2 becomes active while its partner, deck 0, holds shift, deck 2's modifier goes on,
    // deck 0's goes off, and kShift is sent with 1 for deck 2. With neither held, both end up off
    // and 0 is sent.
    SetModifierState(m_deckModifier[deck], state);
    SetModifierState(m_deckModifier[partner], false);
    SendUserIOInt(kShift, deck, state ? 1 : 0, kDefaultDecks, true);
}

void CMIDIInputManagerAHDX::HandlePacket(const MIDIPacketRecord& packet)
{
    // Only the packet's first message is read for the version: B0 01 05 gives major 1 and minor 5.
    // The packet still goes through the mapping below.
    if (packet.length >= 3 && packet.length <= kMIDIPacketCapacity && packet.data[0] == 0xB0) {
        m_minor.store(packet.data[2] & 0x7F, std::memory_order_relaxed);
        m_major.store(packet.data[1] & 0x7F, std::memory_order_relaxed);
    }
    CMIDIInputManager::HandlePacket(packet);
}

// ---- Twitch

CMIDIInputManagerTwitch::CMIDIInputManagerTwitch(int deviceId, const char16_t* deviceName, CMIDIManager* manager)
    : CMIDIInputManager(deviceId, deviceName), m_manager(manager), m_update(manager, deviceName, deviceName)
{
    RegisterForAppMessage(kFirmwareUpdateYes, this);
    RegisterForAppMessage(kFirmwareUpdateNo, this);
    RegisterForAppMessage(kSetupScreen, this);
    // The controller's version report (or its report that it waits in its update mode) is kept for
    // the set-up screen.
    ArmSysexCapture(true);
}

CMIDIInputManagerTwitch::~CMIDIInputManagerTwitch()
{
    UnregisterFromAppMessage(kSetupScreen, this);
    UnregisterFromAppMessage(kFirmwareUpdateNo, this);
    UnregisterFromAppMessage(kFirmwareUpdateYes, this);
    // Destroying the manager while the update screen is up would leave nobody to finish it, so the
    // main screen is requested.
    if (m_screen.IsShowing())
        PostAppMessage(kMainScreen, 1, nullptr);
}

bool CMIDIInputManagerTwitch::Receive(int message, intptr_t value, void*)
{
    if (message == kSetupScreen) {
        // A captured report is left alone during an update and taken the next time the set-up
        // screen is shown.
        if (value != 0 && !m_update.IsUpdating() && IsSysexCaptured())
            TakeReport();
        return false;
    }
    if (message == kFirmwareUpdateNo) {
        // A running update cannot be declined: the message is swallowed without changing the
        // screen or the output.
        if (!m_update.IsUpdating()) {
            SendAppMessage(kSetupScreen, 1, this);
            if (m_manager)
                m_manager->SetOutputPaused(GetDeviceName().GetString(), false);
        }
        return true;
    }
    if (message != kFirmwareUpdateYes)
        return false;
    if (m_update.IsUpdating() || !m_manager)
        return true;
    // An image handed to the manager takes precedence; otherwise the file in the support folder is
    // read anew at each request.
    const CFirmwareImage* image = m_givenImage;
    if (!image) {
        const CWideString folder = GetSupportFolderPath();
        std::unique_ptr<char[]> path(folder.ToUTF8());
        m_fileImage.LoadFile((std::string(path ? path.get() : "") + "/Firmware/Twitch.syx").c_str());
        image = &m_fileImage;
    }
    // When Begin refuses the image, the handler ends here, before audio is disconnected, output is
    // paused or the task is started.
    if (!m_update.Begin(image))
        return true;
    m_texts.Started();
    SendAppMessage(kDisconnectAudio, 1, this);
    m_manager->SetOutputPaused(GetDeviceName().GetString(), true);
    Start();
    return true;
}

// Taking the capture clears its flag, so one report is acted on once, however often the set-up
// screen is shown. Only an unrecognised packet arms the capture again here.
void CMIDIInputManagerTwitch::TakeReport()
{
    const MIDIPacketRecord report = TakeSysexCapture();
    if (IsTwitchUpdateModeReply(report)) {
        // The controller waits in its update mode: the update starts by itself (once the set-up
        // screen is shown, so that the update screen follows it).
        PostAppMessage(kEnterFirmwareUpdateMode, 0, this);
        PostAppMessage(kFirmwareUpdateYes, 1, this);
        return;
    }
    uint32_t version = 0;
    if (ParseTwitchVersion(report, &version)) {
        PostAppMessage(kFirmwareVersionUInt32, intptr_t(version), this);
        ShowFirmwareStatus(IsTwitchUpToDate(version));
        return;
    }
    ArmSysexCapture(true);  // something else: wait for the report
}

float CMIDIInputManagerTwitch::GetPriority(uint32_t now)
{
    return m_update.IsUpdating() ? 1.0f : CMIDIInputManager::GetPriority(now);
}

void CMIDIInputManagerTwitch::Run()
{
    if (!m_update.IsUpdating()) {
        CMIDIInputManager::Run();
        return;
    }
    m_update.Step(GetMilliseconds());
    m_texts.Progress(m_update.GetProgress());
    // The state is tested again after the step, so what follows runs once per update, in the very
    // run that ended it. Later runs take the learn branch above.
    if (m_update.IsUpdating())
        return;
    // Only success is announced here; the capture is armed again whichever way the update ended.
    if (m_update.Succeeded() && gStatusBarManager)
        gStatusBarManager->AddMessage(kTwitchUpdatedText, false, 0, 3000);
    ArmSysexCapture(true);  // the controller's next report is kept again
}

// ---- MixDeck Express

CMIDIInputManagerMixDeckExpress::CMIDIInputManagerMixDeckExpress(int deviceId, const char16_t* deviceName)
    : CMIDIInputManager(deviceId, deviceName), m_lastPacket(GetMilliseconds())
{
}

// After more than 5000 ms of silence, the next packet asks for an LCD refresh. Packets at 1000,
// 4000 and 9500 ms leave gaps of 3000 and 5500, so only the third one asks. The exchange reads the
// old time and stores the new one in a single step. The constructor sets the first time to its
// own, so an early first packet does not count as a gap.
void CMIDIInputManagerMixDeckExpress::HandlePacket(const MIDIPacketRecord& packet)
{
    CMIDIInputManager::HandlePacket(packet);
    const uint32_t now = GetMilliseconds();
    if (MillisecondsBetween(m_lastPacket.exchange(now, std::memory_order_relaxed), now) > 5000) {
        UserIO_MessageData* record = NewUserIOIntMessage(kNumarkLCDRefresh, kDefaultDecks, -1, 0, 0);
        PostUserIOMessage(kNumarkLCDRefresh, record);
    }
}

// ---- HC4500

CMIDIHC4500InputManager::CMIDIHC4500InputManager(int deviceId, const char16_t* deviceName)
    : CMIDINativeInputManager(deviceId, deviceName)
{
    // Six pairs, numbers 18 to 20 on the first two channels, keep working while learn is armed.
    for (int channel = 0; channel < 2; ++channel)
        for (int number = 18; number <= 20; ++number)
            AddLearnPassPair(channel, number);
}

void CMIDIHC4500InputManager::HandlePacket(const MIDIPacketRecord& packet)
{
    // The learn gate is applied here, ahead of the reset check, so that a packet dropped by learn
    // cannot reset the display either. The call below can then go straight to the base manager.
    if (IsLearnArmed() && !IsLearnPassPacket(packet))
        return;
    // The match is exact: a longer packet that merely begins with these bytes does not reset the
    // display.
    if (packet.length == 3 && packet.data[0] == 0x80 && packet.data[1] == 0x53 && packet.data[2] == 0x00)
        PostAppMessage(k4500DisplayReset, 1, this);
    CMIDIInputManager::HandlePacket(packet);
}

// ---- Numark audio device identity

CSysexReceiverNS7::CSysexReceiverNS7(int deviceId, const char16_t* deviceName, CMIDIManager* manager)
    : CMIDIInputManager(deviceId, deviceName), m_manager(manager)
{
    RegisterForAppMessage(kVCI300Mode, this);
}

CSysexReceiverNS7::~CSysexReceiverNS7() { UnregisterFromAppMessage(kVCI300Mode, this); }

void CSysexReceiverNS7::SendRequest()
{
    static constexpr uint8_t kIdentityRequest[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    // Armed before the request is queued, so that a quick reply is not missed.
    ArmSysexCapture(true);
    m_busy = true;
    m_lastSend = GetMilliseconds();
    // A count below 1 starts a new round at 3, and each retry lowers it. Run resends while it is
    // above 0, so an unanswered round sends four times, with 3, 2, 1 and 0 left, and then
    // finishes.
    m_triesLeft = m_triesLeft < 1 ? 3 : m_triesLeft - 1;
    if (m_manager)
        m_manager->QueueRawOutput(GetDeviceName().GetString(), kIdentityRequest, sizeof kIdentityRequest);
}

// Reached both on a valid reply and after the last retry. Clearing the busy flag hands the task
// back to learn, and the zero count gives the next request a full round.
void CSysexReceiverNS7::Finish()
{
    m_busy = false;
    m_triesLeft = 0;
    ArmSysexCapture(false);
    // The platter send rate returns to its default: its readers take the knob's value.
    if (auto* knob = gLayoutManager ? gLayoutManager->FindElementAs<CGUIKnob>(u"Midi Send Rate Knob") : nullptr)
        knob->SetValue(4.0f);
    PostAppMessage(kMidiSendRate, 4, this);
}

bool CSysexReceiverNS7::Receive(int message, intptr_t, void*)
{
    if (message != kVCI300Mode)
        return false;
    SendRequest();
    Start();
    return false;
}

// The task keeps asking to run while a reply is awaited, since Run polls for both the reply and
// the timeout.
float CSysexReceiverNS7::GetPriority(uint32_t now) { return m_busy ? 1.0f : CMIDIInputManager::GetPriority(now); }

void CSysexReceiverNS7::Run()
{
    if (!m_busy)
        return CMIDIInputManager::Run();
    if (IsSysexCaptured()) {
        const MIDIPacketRecord reply = TakeSysexCapture();
        uint32_t version = 0;
        if (ParseNumarkIdentityVersion(reply, &version)) {
            m_version = version;
            ShowNumarkAudioFirmwareVersion(version);
            return Finish();
        }
        // Not an identity reply: keep waiting for one.
        ArmSysexCapture(true);
    }
    // A foreign sysex reply also falls through to this test. It does not restart the wait, because
    // the time is measured from the last request sent.
    if (MillisecondsBetween(m_lastSend, GetMilliseconds()) < kRetryMs)
        return;
    if (m_triesLeft > 0)
        SendRequest();
    else
        Finish();
}
