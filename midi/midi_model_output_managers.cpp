/*
 * Adds model-specific behaviour on top of the general MIDI output manager: raw messages at start
 * and stop, reactions to application messages, and device dialogues that outlast one call. The
 * managers that listen register in their constructor and unregister the same ids in their
 * destructor. Receive deals with those messages and leaves others to the base class. The NS7
 * firmware stream and the DDJ-S1 version request share one pattern: Receive sets a flag and starts
 * a task, and the task's Run polls until the exchange ends. NS7 speed reporting runs from Tick and
 * is coordinated with Start and Stop through atomics.
 */
#include "midi/midi_model_output_managers.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "gui/gui_slider.h"
#include "foundation/clock.h"
#include "foundation/wide_string.h"
#include "gui/layout_manager.h"
#include "gui/status_bar.h"
#include "midi/midi_manager.h"
#include "midi/midi_hc4500_display.h"
#include "midi/midi_hooks.h"
#include "midi/midi_input_manager_models.h"

#include <algorithm>
#include <initializer_list>
#include <cmath>

// ---- HCX

CMIDIOutputManagerHCX::CMIDIOutputManagerHCX(int deviceId, const char16_t* deviceName, int unit)
    : CMIDIOutputManager(deviceId, deviceName), m_base((2 * (std::max(unit, 1) - 1)) & 0x0F)
{
    // Both decks begin at ±8 %, the first step of the cycle in Receive. The channel base is two
    // channels per unit, wrapped to 16: unit 1 gives 0, unit 2 gives 2, unit 9 gives 0 again.
    m_range[0] = 0.08;
    m_range[1] = 0.08;
    for (int id : {kPitchSliderRangeA, kPitchSliderRangeB, k4500RefreshDeckA, k4500RefreshDeckB})
        RegisterForAppMessage(id, this);
    SetDisplayManager(std::make_unique<CMIDIHC4500DisplayManager>(this, unit));
}

CMIDIOutputManagerHCX::~CMIDIOutputManagerHCX()
{
    for (int id : {kPitchSliderRangeA, kPitchSliderRangeB, k4500RefreshDeckA, k4500RefreshDeckB})
        UnregisterFromAppMessage(id, this);
}

// A refresh message is answered with true whatever its value, but only value 0 marks the outputs
// dirty. A range message without a matching slider in the layout leaves the stored range as it was
// and falls through to the base class.
bool CMIDIOutputManagerHCX::Receive(int message, intptr_t value, void* sender)
{
    if (message == k4500RefreshDeckA || message == k4500RefreshDeckB) {
        if (value == 0)
            MarkAllDirty();
        return true;
    }
    if (message == kPitchSliderRangeA || message == kPitchSliderRangeB) {
        const int deck = message == kPitchSliderRangeA ? 0 : 1;
        auto* slider = gLayoutManager ? dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(
                                            deck == 0 ? u"Velocity Slider A" : u"Velocity Slider B"))
                                      : nullptr;
        if (slider) {
            // ±8 → ±16 → ±25 → ±8 %, the slider keeping its relative deflection.
            const double old = m_range[deck];
            // Comparing doubles for equality works here because m_range is only ever given these
            // same three literals. A value computed in some other way would fall to the last case
            // and restart at 0.08.
            const double next = old == 0.08 ? 0.16 : old == 0.16 ? 0.25 : 0.08;
            m_range[deck] = next;
            // The deflection is scaled by the ratio of the ranges: a slider at 1.04 in ±8 % is
            // halfway up, so in ±16 % it becomes 0.04 / 0.08 * 0.16 + 1 = 1.08.
            const float value = float((double(slider->GetValue()) - 1.0) / old * next + 1.0);
            slider->SetRange(float(1.0 - next), float(1.0 + next));
            slider->SetValue(value);
            float sent = value;
            // The message carries the address of a local variable, so it has to be sent and not
            // posted: the pointer is dead once this block ends.
            SendAppMessage(slider->GetEvent(0), reinterpret_cast<intptr_t>(&sent), slider);
            return true;
        }
    }
    CMIDIOutputManager::Receive(message, value, sender);
    return false;
}

void CMIDIOutputManagerHCX::Start()
{
    for (const char16_t* name : {u"Velocity Slider A", u"Velocity Slider B"})
        if (auto* slider = gLayoutManager ? dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(name)) : nullptr)
            slider->SetRange(0.92f, 1.08f);
    // Controller 74 = 60 on both deck channels.
    const uint8_t bytes[6] = {uint8_t(0xB0 | m_base), 0x4A, 0x3C, uint8_t(0xB0 | ((m_base + 1) & 0x0F)), 0x4A, 0x3C};
    // For unit 2 the base is 2 and the six bytes are B2 4A 3C B3 4A 3C. They are flushed on their
    // own before the base start runs.
    QueueRawMessage(bytes, 6);
    Flush();
    CMIDIOutputManager::Start();
}

// ---- Twitch

CMIDIOutputManagerTwitch::CMIDIOutputManagerTwitch(int deviceId, const char16_t* deviceName)
    : CMIDIOutputManager(deviceId, deviceName)
{
    RegisterForAppMessage(kTwitchClearTouchStrip, this);
}

CMIDIOutputManagerTwitch::~CMIDIOutputManagerTwitch() { UnregisterFromAppMessage(kTwitchClearTouchStrip, this); }

// The strip is chosen by the value alone: 0 clears the left one, anything else the right one. The
// flush sends the clear at once instead of leaving it for a later one.
bool CMIDIOutputManagerTwitch::Receive(int message, intptr_t value, void* sender)
{
    if (message == kTwitchClearTouchStrip) {
        // Controller 41 = 0 on channel 8 (left strip) or 9 (right strip).
        const uint8_t bytes[3] = {uint8_t(value == 0 ? 0xB7 : 0xB8), 0x29, 0x00};
        QueueRawMessage(bytes, 3);
        Flush();
        return true;
    }
    // Widget lamps still follow their controls (the base handling), unlike a manager that answers
    // every other message with "not handled" and so never updates them.
    return CMIDIOutputManager::Receive(message, value, sender);
}

// The mode message is flushed before the base start, so that whatever the base class queues
// follows the switch to advanced mode.
void CMIDIOutputManagerTwitch::Start()
{
    const uint8_t advanced[3] = {0xB7, 0x00, 0x01};
    QueueRawMessage(advanced, 3);
    Flush();
    CMIDIOutputManager::Start();
}

// The return to basic mode is queued ahead of the base stop, which must therefore come last.
void CMIDIOutputManagerTwitch::Stop()
{
    const uint8_t basic[3] = {0xB7, 0x00, 0x00};
    QueueRawMessage(basic, 3);
    CMIDIOutputManager::Stop();
}

// ---- Xone:DX

CMIDIOutputManagerAHDX::CMIDIOutputManagerAHDX(int deviceId, const char16_t* deviceName)
    : CMIDIOutputManager(deviceId, deviceName)
{
    SetOutputInterval(2);
    SetMessagesPerFlush(20);
}

void CMIDIOutputManagerAHDX::Start()
{
    // A complete system-exclusive message, F0 to F7. It is queued before the base start so that it
    // stands ahead of anything queued there.
    const uint8_t hello[6] = {0xF0, 0x00, 0x00, 0x1A, 0x0A, 0xF7};
    QueueRawMessage(hello, 6);
    CMIDIOutputManager::Start();
}

// ---- NS7 family

namespace {

// One list serves both the constructor and the destructor, so an id added here is registered and
// unregistered in step.
constexpr int kNS7FirmwareMessages[] = {kFirmwareUpdateYes, kFirmwareUpdateNo, kNS7FirmwareUpdateMode,
                                        kFirmwareUpdateComplete, kFirmwareUpdateOk};

}  // namespace

CMIDIOutputManagerNS7::CMIDIOutputManagerNS7(int deviceId, const char16_t* deviceName, int model, CMIDIManager* manager)
    : CMIDIOutputManager(deviceId, deviceName), m_manager(manager), m_model(model),
      m_modelByte(model == kNumarkNSFXModel ? 0x76 : 0), m_stream(manager, deviceName, model, m_modelByte)
{
    for (int message : kNS7FirmwareMessages)
        RegisterForAppMessage(message, this);
    // A controller that appears while the update screen shows restarted during its update and sits in
    // its update mode: the screen shows why and asks to try again, and the next start streams at once.
    if (gLayoutManager && gLayoutManager->GetCurrentScreen() == kFirmwareUpdateScreen - kAllScreens) {
        ShowFirmwareErrorCode(-2);
        // With the error flag set, a later kFirmwareUpdateYes is not mistaken for a request during
        // a healthy stream and goes on to begin a new one.
        m_stream.SetErrorFlag();
        PostAppMessage(kFirmwareUpdateError, 1, &m_stream);
    }
}

CMIDIOutputManagerNS7::~CMIDIOutputManagerNS7()
{
    // The task goes first because its Run works through a pointer to this object.
    m_task.Stop(false);
    for (int message : kNS7FirmwareMessages)
        UnregisterFromAppMessage(message, this);
    // Value 0 reports an update that did not succeed. The sender is null because this object is
    // gone by the time a posted message arrives, and it has already unregistered, so its own
    // Receive does not see it.
    if (m_streaming)
        PostAppMessage(kFirmwareUpdateComplete, 0, nullptr);
}

bool CMIDIOutputManagerNS7::Receive(int message, intptr_t value, void* sender)
{
    // The cases below use the manager without checking it, so without one even the firmware
    // messages go to the base class.
    if (!m_manager)
        return CMIDIOutputManager::Receive(message, value, sender);
    const uint32_t now = GetMilliseconds();
    const char16_t* name = GetDeviceName().GetString();
    switch (message) {
    case kFirmwareUpdateYes: {
        // A stream that runs goes on.
        if (m_streaming && m_stream.GetState() == CNS7FirmwareStream::kStreaming && !m_stream.HasErrorFlag())
            return true;
        // An image set with SetFirmwareImage takes precedence. Otherwise the file is loaded again
        // on each request, so an image the user has just put in place is picked up without a
        // restart.
        const CFirmwareImage* image = m_givenImage;
        std::string path = "the given image";
        if (!image) {
            path = GetFirmwareImagePath(name);
            m_fileImage.LoadFile(path.c_str());
            image = &m_fileImage;
        }
        if (!image->IsVerified()) {
            // No firmware ships with the program: the user supplies the model's image.
            const std::string reason = "The firmware image " + path + " cannot be used: " + image->GetError() + ".";
            m_texts.Refusing(std::u16string(CWideString(reason.c_str()).GetString()));
        }
        // Ordinary output is paused before the stream begins, so that lamp messages do not mix
        // with firmware data. Each way out has to undo it: a refused Begin does so here, a
        // finished or failed stream under kFirmwareUpdateComplete.
        m_manager->SetOutputPaused(name, true);
        if (!m_stream.Begin(image, now)) {
            m_manager->SetOutputPaused(name, false);
            return true;
        }
        m_streaming = true;
        // Drops the wait after an earlier successful update, which would otherwise make the task
        // restart the controller instead of streaming.
        m_completed = false;
        m_texts.Started();
        SendAppMessage(kDisconnectAudio, 1, this);
        m_task.Start();
        return true;
    }
    case kFirmwareUpdateNo:
        // Leaving the screen is refused while a healthy stream runs, yet the message still counts
        // as handled. A stream with its error flag set does not hold the user back.
        if (!(m_streaming && m_stream.GetState() == CNS7FirmwareStream::kStreaming && !m_stream.HasErrorFlag())) {
            SendAppMessage(kSetupScreen, 1, this);
            m_manager->SetOutputPaused(name, false);
        }
        return true;
    case kFirmwareUpdateOk:
        PostAppMessage(kMainScreen, 1, this);
        return true;
    case kNS7FirmwareUpdateMode:
        m_stream.OnUpdateMode(int(value), now);
        return true;
    case kFirmwareUpdateComplete:
        if (m_streaming) {
            // Cleared first, so a second completion message changes nothing. On success the task
            // keeps running, since it also times the wait before the restart; on failure it is
            // stopped and the stream abandoned.
            m_streaming = false;
            m_manager->SetOutputPaused(name, false);
            if (value != 0) {
                // The controller restarts with its new firmware: the update is over, and after
                // kCompletedWaitMs the set-up screen comes back and the controller is started anew.
                ShowFirmwareCompletion(kFirmwareCompletedText);
                ShowNS7FirmwareVersion(m_model, NS7VersionThreshold(m_model));
                PostAppMessage(kChangeModeRequest, m_model, this);
                m_completedAt = now;
                m_completed = true;
            } else {
                m_task.Stop(false);
                m_stream.Abandon();
                ShowFirmwareMessage(kFirmwareRetryText);
            }
        }
        return false;
    default:
        return CMIDIOutputManager::Receive(message, value, sender);
    }
}

void CMIDIOutputManagerNS7::QueueAll(std::initializer_list<std::initializer_list<uint8_t>> messages)
{
    for (const std::initializer_list<uint8_t>& message : messages)
        QueueRawMessage(message.begin(), uint32_t(message.size()));
}

// The start sends command 0x60 and the stop 0x62. The sixth byte is 0x76 for the NSFX and 0 for
// the other models.
void CMIDIOutputManagerNS7::QueueModeMessage(uint8_t command)
{
    const uint8_t bytes[16] = {0xF0, 0x00, 0x01, 0x3F, 0x7F, m_modelByte, command, 0x00,
                               0x01, 0x49, 0x01, 0x00, 0x00, 0x00,        0x00,    0xF7};
    QueueRawMessage(bytes, sizeof bytes);
}

void CMIDIOutputManagerNS7::Start()
{
    const bool effectsUnit = m_model == kNumarkNSFXModel;
    // The time is stored before the reset flag is released, so a Tick that sees the flag also
    // reads this start's time and not an earlier one.
    m_startedAt.store(GetMilliseconds(), std::memory_order_relaxed);
    m_speedReset.store(true, std::memory_order_release);  // the last sent speeds are 1.0 again
    if (!effectsUnit)
        for (const char16_t* name : {u"Velocity Slider A", u"Velocity Slider B"})
            if (auto* slider = gLayoutManager ? dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(name)) : nullptr)
                slider->SetRange(0.92f, 1.08f);
    // The controller's own start message goes out first, on its own.
    QueueModeMessage(0x60);
    Flush();
    QueueAll({{0xB0, 0x39, 0x00}});
    Flush();
    if (!effectsUnit)
        QueueAll({{0xB0, 0x45, 0x00},
                  {0xB0, 0x4F, 0x00},
                  {0xB0, 0x44, 0x00},
                  {0xB0, 0x4E, 0x00},
                  {0xB0, 0x37, 0x01},
                  {0xB0, 0x38, 0x01}});
    CMIDIOutputManager::Start();
    // Set only after the base start, because Tick queues no speeds until it reads true here. The
    // effects unit sets it too, but Tick turns that model away itself.
    m_started.store(true, std::memory_order_release);
    if (effectsUnit)
        return;
    QueueAll({{0xB0, 0x12, 0x00}, {0xB0, 0x29, 0x00}});
    Flush();
    if (m_model == kNS7ModelNS6) {
        QueueAll({{0xB1, 0x3B, 0x01}, {0xB2, 0x3B, 0x01}, {0xB3, 0x3B, 0x01}, {0xB4, 0x3B, 0x01}});
        Flush();
    }
}

void CMIDIOutputManagerNS7::Stop()
{
    // Cleared before the shut-down messages so that later ticks queue no more speeds or platter
    // commands behind them. The flushes then keep the order: controllers reset, base stop,
    // remaining controllers, and the mode message last.
    m_started.store(false, std::memory_order_release);
    QueueAll({{0xB0, 0x44, 0x00},
              {0xB0, 0x4E, 0x00},
              {0xB0, 0x34, 0x00},
              {0xB0, 0x35, 0x00},
              {0xB0, 0x36, 0x00},
              {0xB0, 0x39, 0x00},
              {0xB0, 0x37, 0x00},
              {0xB0, 0x38, 0x00}});
    Flush();
    CMIDIOutputManager::Stop();
    QueueAll({{0xB0, 0x18, 0x00}, {0xB0, 0x2F, 0x00}, {0xB0, 0x12, 0x00}, {0xB0, 0x29, 0x00}});
    Flush();
    QueueModeMessage(0x62);
    Flush();
}

void CMIDIOutputManagerNS7::Tick()
{
    CMIDIOutputManager::Tick();
    if (!m_started.load(std::memory_order_acquire) || !gDeckManager || m_model == kNumarkNSFXModel)
        return;
    const uint32_t now = GetMilliseconds();
    // The exchange consumes the request, so each start resets the speeds once. Doing it here keeps
    // the plain arrays in the hands of the ticking thread. The value 1.0 matches the normal-speed
    // lamps 55 and 56 that Start lit, so a deck already at normal speed sends nothing.
    if (m_speedReset.exchange(false, std::memory_order_acq_rel))
        for (int deck = 0; deck < 4; ++deck) {
            m_lastSpeed[deck] = 1.0;
            m_lastSpeedSend[deck] = m_startedAt.load(std::memory_order_relaxed);
            if (deck < 2)
                m_spinning[deck] = false;  // a started controller's platters stand
        }
    const bool ns6 = m_model == kNS7ModelNS6;
    for (int deck = 0; deck < (ns6 ? 4 : 2); ++deck) {
        CTurntableDecoder* decoder = gDeckManager->GetDecoder(deck);
        if (!decoder)
            continue;
        if (!ns6) {
            // The motor platter turns with its deck, and stands while a cue is previewed.
            const bool spin = decoder->IsPlaying() && !decoder->IsCuePreviewing() && !decoder->IsHotCuePreviewing();
            // Platter and speed messages share one time stamp per deck, which keeps them at least
            // 2 ms apart. A change that comes too early is not lost: m_spinning still differs at
            // the next tick.
            if (spin != m_spinning[deck] && MillisecondsBetween(m_lastSpeedSend[deck], now) > 1) {
                const uint8_t command[3] = {0xB0, uint8_t((deck == 0 ? 65 : 75) + (spin ? 0 : 1)), 0x00};
                QueueRawMessage(command, 3);
                m_spinning[deck] = spin;
                m_lastSpeedSend[deck] = now;
                continue;  // the speed follows at the next tick
            }
        }
        const double speed = std::fabs(decoder->GetVelocity());
        // Speeds of 2.0 and above are not sent, and m_lastSpeed then keeps the last one that was.
        // The NS6 has no minimum spacing.
        if (speed >= 2.0 || speed == m_lastSpeed[deck] ||
            (!ns6 && MillisecondsBetween(m_lastSpeedSend[deck], now) <= 1))
            continue;
        const uint8_t normal = std::fabs(speed - 1.0) < 0.00005 ? 1 : 0;
        if (ns6) {
            const uint8_t lamp[3] = {uint8_t(0xB1 + deck), 0x37, normal};
            QueueRawMessage(lamp, 3);
        } else {
            // The pitch in hundredths of a percent, split into two 7-bit halves. Speed 1.08 gives
            // 800, sent as 6 and 32. Negative values go out as 14-bit two's complement: 0.95 gives
            // -500, sent as 124 and 12. The clamp takes effect beyond about ±51.9 %.
            const int v = std::clamp(int((speed - 1.0) * 10000.0), -5190, 5190);
            const uint8_t high[3] = {0xB0, uint8_t(deck == 0 ? 73 : 83), uint8_t((v >> 7) & 0x7F)};
            const uint8_t low[3] = {0xB0, uint8_t(deck == 0 ? 105 : 115), uint8_t(v & 0x7F)};
            const uint8_t lamp[3] = {0xB0, uint8_t(deck == 0 ? 55 : 56), normal};
            QueueRawMessage(high, 3);
            QueueRawMessage(low, 3);
            QueueRawMessage(lamp, 3);
        }
        m_lastSpeed[deck] = speed;
        m_lastSpeedSend[deck] = now;
    }
}

CMIDIOutputManagerNS7::LoopEditView::LoopEditView()
{
    for (int deck : {0, 1})
        RegisterFor(kLoopEditMode, deck, kDefaultDecks);
}

void CMIDIOutputManagerNS7::LoopEditView::OnOutput(UserIO_MessageData* record)
{
    CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(record->deck) : nullptr;
    if (!decoder)
        return;
    if (decoder->IsLoopInAdjustOn())
        decoder->SetLoopInAdjust(false);
    else if (decoder->IsLoopOutAdjustOn())
        decoder->SetLoopOutAdjust(false);
}

void CMIDIOutputManagerNS7::UpdateTask::Run()
{
    CMIDIOutputManagerNS7& owner = *m_owner;
    const uint32_t now = GetMilliseconds();
    // The wait is checked before the streaming flag, which is already false by then. The task
    // stops itself before Start runs, so the restart happens once per update.
    if (owner.m_completed) {
        if (MillisecondsBetween(owner.m_completedAt, now) < kCompletedWaitMs)
            return;
        owner.m_completed = false;
        Stop(false);
        SendAppMessage(kSetupScreen, 1, &owner);
        owner.Start();
        return;
    }
    if (!owner.m_streaming)
        return;
    owner.m_stream.Step(now);
    owner.m_texts.Progress(owner.m_stream.GetProgress());
}

// ---- DDJ-S1

CMIDIOutputManagerDDJS1::CMIDIOutputManagerDDJS1(int deviceId, const char16_t* deviceName, CMIDIManager* manager)
    : CMIDIOutputManager(deviceId, deviceName), m_manager(manager)
{
    for (int id : {kSetupScreen, kEnterFirmwareUpdateMode, kChangePioneerThruMode, kGetHardwareState})
        RegisterForAppMessage(id, this);
    // Its jog wheels send a touch note and an absolute position: the on-screen platters read them so.
    if (CMIDIHooks* hooks = GetMIDIHooks())
        hooks->SetPlatterType(1);
}

CMIDIOutputManagerDDJS1::~CMIDIOutputManagerDDJS1()
{
    m_task.Stop(false);
    for (int id : {kSetupScreen, kEnterFirmwareUpdateMode, kChangePioneerThruMode, kGetHardwareState})
        UnregisterFromAppMessage(id, this);
}

bool CMIDIOutputManagerDDJS1::Receive(int message, intptr_t value, void* sender)
{
    if (message == kChangePioneerThruMode) {
        // Note 112 on channel 5: the mixer's thru mode.
        const uint8_t bytes[3] = {0x94, 0x70, uint8_t(value != 0 ? 127 : 0)};
        QueueRawMessage(bytes, 3);
        Flush();
        return false;
    }
    if (message == kGetHardwareState) {
        // The controller answers with its hardware state; its reply is captured like the version's.
        static constexpr uint8_t kStateRequest[3] = {0xF0, 0x20, 0xF7};
        // Skipped while a version reply is awaited, because both requests use the same capture for
        // this device and the wrong reply could be taken for the version.
        if (m_manager && !m_asked) {
            const char16_t* name = GetDeviceName().GetString();
            m_manager->ArmSysexCapture(name, true);
            m_manager->QueueRawOutput(name, kStateRequest, sizeof kStateRequest);
        }
        return false;
    }
    if (message == kEnterFirmwareUpdateMode) {
        ShowFirmwareMessage(u"Audio output will stop while updating the firmware and the DDJ-S1 will restart");
        SendAppMessage(kFirmwareUpdateScreen, 1, this);
        return true;
    }
    if (message == kSetupScreen) {
        if (value == 0 || !m_manager || m_versionKnown || m_asked || !AreFirmwareUpdatesEnabled())
            return false;
        static constexpr uint8_t kVersionRequest[4] = {0xF0, 0x19, 0x7F, 0xF7};
        const char16_t* name = GetDeviceName().GetString();
        m_manager->ArmSysexCapture(name, true);
        // The wait begins only if the request was queued. Otherwise m_asked stays false and the
        // next opening of the set-up screen tries again.
        if (m_manager->QueueRawOutput(name, kVersionRequest, sizeof kVersionRequest)) {
            m_asked = true;
            m_askedAt = GetMilliseconds();
            m_task.Start();
        }
        return false;
    }
    return CMIDIOutputManager::Receive(message, value, sender);
}

void CMIDIOutputManagerDDJS1::VersionTask::Run()
{
    CMIDIOutputManagerDDJS1& owner = *m_owner;
    if (!owner.m_asked)
        return;
    const char16_t* name = owner.GetDeviceName().GetString();
    const bool captured = owner.m_manager->IsSysexCaptured(name);
    // Runs until a reply is captured or 2000 ms have passed. A reply is looked for first, so one
    // that arrives late but before this check still counts.
    if (!captured && MillisecondsBetween(owner.m_askedAt, GetMilliseconds()) < kVersionWaitMs)
        return;
    owner.m_asked = false;
    Stop(false);
    uint32_t version = 0;
    // Three outcomes: a readable version is stored and shown, silence is reported on the status
    // bar, and a captured reply that yields no version shows nothing. In the last two the version
    // stays unknown, so the set-up screen may ask again.
    if (captured && TakeDDJS1Version(owner.m_manager, name, &version)) {
        owner.m_version = version;
        owner.m_versionKnown = true;
        ShowFirmwareStatus(IsDDJS1UpToDate(version));
    } else if (!captured && gStatusBarManager) {
        gStatusBarManager->AddMessage(u"No firmware version number from DDJ-S1", false, 0, 3000);
    }
    // Disarmed last, after TakeDDJS1Version has had its chance to read the captured reply.
    owner.m_manager->ArmSysexCapture(name, false);
}
