/*
 * Connects the mixing graph to the audio device, the user-input bus and the application's
 * messages. A controller's mode message leads to Connect, which builds a graph for its table row
 * and opens the stream, trying again through the bus when that fails; Disconnect takes both down
 * and, if there is a standalone player, hands it a graph for the computer's output. Handle turns
 * control events into node values, and GetOutput reads them back for publishing. Whatever renders
 * must be stopped before the graph is torn down or the work buffers change.
 */
#include "audio/native_mixer.h"
#include "bus/controller_mode.h"

#include <algorithm>
#include <cstring>

#include "bus/userio_manager.h"
#include "audio/record_send.h"
#include "audio/recording_manager.h"
#include "audio/audio_hooks.h"
#include "audio/ducking_fader.h"
#include "audio/eq_component.h"
#include "audio/fader.h"
#include "audio/filter_component.h"
#include "audio/graph/signal_chain.h"
#include "audio/limiter.h"
#include "audio/mix_graph_controllers.h"
#include "audio/mixer.h"
#include "audio/send.h"
#include "audio/sources.h"
#include "audio/standalone_player.h"
#include "audio/deck_audio_source.h"
#include "effects/core/effects_utils.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "platform/idle_inhibit.h"

namespace {

// The stream's callbacks are static functions without an object, so they find the mixer through
// this pointer.
std::atomic<CNativeMixer*> g_mixer{nullptr};

// The user-input events the mixer takes for every deck, and the outputs it publishes.
constexpr int kMixerEvents[] = {kDeckPFL,
                                kMicCue,
                                kAuxCue,
                                kAuxOn,
                                kCrossfaderAssign,
                                kCrossfaderAssignX,
                                kCrossfaderAssignY,
                                kCrossfaderAssignA,
                                kCrossfaderAssignB,
                                kInputThru,
                                kThruMute,
                                kOutputMono,
                                kCrossfaderCurveChange,
                                kMasterGain,
                                kCueGain,
                                kRecordGain};
constexpr int kMixerOutputs[] = {
    kMasterGain,        kCueGain,   kRecordGain,  kDeckPFL,      kMicCue,     kAuxCue, kAuxOn,    kCrossfaderAssignX,
    kCrossfaderAssignY, kInputThru, kMasterLevel, kChannelLevel, kFadersOpen, kEQGain, kThruMute, kOutputMono};
// Application messages the mixer takes while a graph exists.
constexpr int kGraphMessages[] = {kAuxSignalRoutingMenu, kMicSignalRoutingMenu, kDisconnectAudio,   kMeterMode,
                                  kFaderChange,          kRecordBitDepthMenu,   kTryStartStreaming, kRestartStream,
                                  kRecordSourceChanged};

// Value of a restart message that has already waited out its back-off, so HandleRestartRequest
// runs it without asking for another delay.
constexpr intptr_t kDeferredRestart = 1;

// Routing menu kinds and their messages.
constexpr int kAuxRouting = 0;
// The kinds double as channel offsets: aux sits at the deck count plus 0, mic at the deck count
// plus 1.
constexpr int kMicRouting = 1;

// An absolute record carries a state to be set, so a toggle must not flip on it; a false value,
// such as a release, does not count either.
bool IsPress(const UserIO_MessageData* record) { return record && !record->absolute && record->GetBool(); }

}  // namespace

// ---- Construction ----

CNativeMixer::CNativeMixer(INativeMixerHost& host)
    : CUserIOMessageReceiver(0, nullptr), CUserOutputController(0, nullptr), m_host(&host)
{
    // The render gets the graph before g_mixer makes the object visible to the callbacks. Of the
    // application messages just the disconnect is taken from the start; mode messages come with
    // the controller table and the others with a graph.
    m_render.SetGraph(&m_graph);
    m_render.SetDisconnected(true);
    g_mixer.store(this, std::memory_order_release);
    RegisterForAppMessage(kDisconnectedMode, this);
}

CNativeMixer::~CNativeMixer()
{
    // A player deleted before the mixer is not asked to give the graph back; one that lives on plays
    // its first deck alone.
    if (m_standalone && CStandalonePlayer::Get() != m_standalone)
        m_standalone = nullptr;
    // The player gives the graph back first, then the stream closes, and after that the graph is
    // torn down, so nothing can render from deleted nodes.
    StopComputerGraph();
    UnregisterFromAppMessage(kDisconnectedMode, this);
    RegisterModeMessages(false);
    ShutdownAudio();
    TearDownMixGraph();
    m_host->SendAnalyticsEvent("Device never connected",
                               "Disconnected Mode Only: ", m_neverConnected ? "true" : "false");
    // Clears the pointer only while it still names this object, so a mixer made later keeps its
    // place.
    CNativeMixer* self = this;
    g_mixer.compare_exchange_strong(self, nullptr);
}

CNativeMixer* CNativeMixer::Get() { return g_mixer.load(std::memory_order_acquire); }

void CNativeMixer::RegisterModeMessages(bool on)
{
    // Works on the table as it stands, so SetControllerTable has to call it with false before
    // swapping the rows and with true afterwards.
    for (int i = 0; i < m_rowCount; ++i) {
        if (on)
            RegisterForAppMessage(m_rows[i].modeMessage, this);
        else
            UnregisterFromAppMessage(m_rows[i].modeMessage, this);
    }
}

void CNativeMixer::SetControllerTable(const AudioControllerRow* rows, int count)
{
    RegisterModeMessages(false);
    // A null table or a count of zero or less ends in a row count of 0. The rows are not copied,
    // so they must live as long as the mixer uses them.
    m_rows = count > 0 ? rows : nullptr;
    m_rowCount = rows ? std::max(count, 0) : 0;
    RegisterModeMessages(true);
}

const AudioControllerRow* CNativeMixer::FindRowByMessage(int modeMessage) const
{
    for (int i = 0; i < m_rowCount; ++i)
        if (m_rows[i].modeMessage == modeMessage)
            return &m_rows[i];
    return nullptr;
}

const AudioControllerRow* CNativeMixer::FindRowByModelIndex(int modelIndex) const
{
    return FindRowByMessage(modelIndex + kConnectedMode);
}

void CNativeMixer::SetRequestedFrames(int frames)
{
    m_requestedFrames = std::clamp(frames, CAudioStream::kMinFramesPerBuffer, CAudioStream::kMaxFramesPerBuffer);
}

ControllerMode CNativeMixer::GetControllerMode() const { return GetCurrentControllerMode(); }

bool CNativeMixer::IsDisconnectedMode()
{
    CNativeMixer* mixer = Get();
    return mixer ? mixer->m_render.IsDisconnected() : true;
}

// ---- Connection ----

bool CNativeMixer::Connect(int modeMessage)
{
    // The row is null for an unknown message; BuildGraphForRow and StartAudioStream both have a
    // path for that.
    const AudioControllerRow* row = FindRowByMessage(modeMessage);
    char* label = row && row->deviceName ? WStrToUTF8(row->deviceName) : nullptr;
    m_host->SendAnalyticsEvent("Connection", "Device Connected", label ? label : "");
    delete[] label;

    m_neverConnected = false;
    m_streamLeftOpen = false;
    // Without the handler, this close cannot be taken for a dropout, which would post a restart
    // request.
    CAudioStream::SetFinishedHandler(nullptr);
    CAudioStream::Close();
    // The computer's output stops before the controller's graph replaces the computer graph.
    if (m_standalone)
        m_standalone->Stop();
    StopComputerGraph();
    // From here IsDisconnectedMode answers false, which lets retries and restarts through and
    // holds StartComputerGraph back. The message is kept so that a late retry can be matched to
    // its connection.
    m_render.SetDisconnected(false);
    m_connectedMessage = modeMessage;
    TearDownMixGraph();
    BuildGraphForRow(row);
    // The new graph records what the recording panel has ticked.
    GetAudioHooks().ApplyRecordSource();
    m_restartBackoff.Reset();
    // RetryConnect counts down before it tries and posts again while the count is 0 or more. A
    // budget of 2, for example, would allow three attempts, with the count at 1, 0 and then -1.
    m_attemptsLeft = kConnectRetries;
    return RetryConnect(modeMessage);
}

void CNativeMixer::BuildGraphForRow(const AudioControllerRow* row)
{
    // Without a row the graph gets four decks, no aux channel and the program's own mix with a
    // monitor mix.
    m_noMonitorMix = false;
    m_deckCount = row ? row->deckCount : 4;
    m_auxCount = 0;
    bool programMixes = true;
    bool keepCueGain = false;
    if (row) {
        programMixes = row->programMixes;
        m_noMonitorMix = !row->monitorMix;
        m_auxCount = row->auxChannel ? 1 : 0;
        keepCueGain = row->keepCueGain;
    }
    BuildMixGraph(programMixes);
    // The aux channel stands right after the decks, so its index is the deck count, read from the
    // graph that was actually built.
    if (m_auxCount == 1)
        if (CFader* gain = m_graph.GetChannel(m_graph.GetDeckCount()).crossfaderGain)
            gain->SetValue(0.5f);
    // Sent after the build, because the mixer takes kCueGain only while a graph has its events
    // registered. There 0.5 puts the headphone fader at 1.0.
    if (!keepCueGain)
        SendUserIOFloat(kCueGain, -1, 0.5f, 0, false);
}

void CNativeMixer::SetStandalonePlayer(CStandalonePlayer* player)
{
    if (player == m_standalone)
        return;
    // Stopped while m_standalone still names the old player, so that player is the one asked to
    // give the graph back. A null player leaves no computer graph.
    StopComputerGraph();
    m_standalone = player;
    StartComputerGraph();
}

void CNativeMixer::StartComputerGraph()
{
    // Does nothing without a player, while a controller is connected, or when the computer graph
    // already stands, so callers need not check.
    if (!m_standalone || !IsDisconnectedMode() || m_computerGraph)
        return;
    // A controller's graph left by kDisconnectAudio gives way to the computer's, once its stream is
    // closed.
    if (m_graph.IsBuilt()) {
        CAudioStream::SetFinishedHandler(nullptr);
        CAudioStream::Close();
        TearDownMixGraph();
    }
    BuildGraphForRow(&kComputerOutputRow);
    m_computerGraph = true;
    // The work buffers change only while nothing renders: the player is handed the graph after.
    m_render.AllocateMixBuffers(kComputerOutputFrames);
    m_standalone->SetMix(this);
}

void CNativeMixer::StopComputerGraph()
{
    if (!m_computerGraph)
        return;
    m_computerGraph = false;
    // SetMix closes the player's output (and reopens it without the graph when it ran), so no render
    // is inside the graph when it is torn down.
    if (m_standalone && m_standalone->GetMix() == this)
        m_standalone->SetMix(nullptr);
    TearDownMixGraph();
}

void CNativeMixer::PrepareComputerOutput(int rate) { PropagateSampleRate(rate); }

void CNativeMixer::RenderComputerOutput(int32_t frames, AudioChannelBuffers* outputs) noexcept
{
    m_render.RenderInternalMix(frames, nullptr, outputs, 0);
}

bool CNativeMixer::RetryConnect(int modeMessage)
{
    // The result is true when the stream runs or another attempt is on its way. It is false once
    // the budget is spent and the application has been told to go back to disconnected mode.
    --m_attemptsLeft;
    if (StartAudioStream(modeMessage)) {
        CAudioStream::SetFinishedHandler(&CNativeMixer::OnStreamFinished);
        return true;
    }
    if (m_attemptsLeft >= 0) {
        // The next attempt comes later through the bus; the main thread goes on meanwhile.
        m_host->PostAfter(kRetryDelayMs, kTryStartStreaming, modeMessage, this);
        return true;
    }
    SendAppMessage(kRevertToDisconnectedMode, reinterpret_cast<intptr_t>(kConnectFailedText), this);
    return false;
}

bool CNativeMixer::StartAudioStream(int modeMessage)
{
    const AudioControllerRow* row = FindRowByMessage(modeMessage);
    // Without a row there is no interface to open: the rate is passed on and the call counts as a
    // success, so no retries follow.
    if (!row) {
        PropagateSampleRate();
        return true;
    }
    // An empty pattern would match every device; without USB ids as well, the interface cannot be
    // told from any other device, and nothing is opened.
    const char* pattern = row->namePattern && row->namePattern[0] ? row->namePattern : nullptr;
    bool ids = row->vendorId != 0 && row->productId != 0;
    if (!pattern && !ids)
        return false;
    // The work buffers change only while no callback can use them.
    CAudioStream::Close();
    // The size is clamped in this call, which is why Open is given the allocated frames and not
    // the requested ones.
    m_render.AllocateMixBuffers(m_requestedFrames);
    AudioRenderCallback render =
        row->programMixes ? &CNativeMixer::RenderInternalMix : &CNativeMixer::RenderSeparateDecks;
    // Opened stopped: the rate-dependent tables are made for the device's rate before the first callback.
    // The graph writes master and cue (or decks A and B) to outputs 1-4 and reads its aux line from
    // inputs 1-2.
    if (!CAudioStream::Open(render, row->hostApiType, m_render.GetAllocatedFrames(), pattern, ids ? row->vendorId : 0,
                            ids ? row->productId : 0, false, row->auxChannel ? kUsedInputsPerLine : 0, kUsedOutputs))
        return false;
    PropagateSampleRate();
    return CAudioStream::Start();
}

void CNativeMixer::PropagateSampleRate() { PropagateSampleRate(CAudioStream::GetSampleRate()); }

void CNativeMixer::PropagateSampleRate(int rate)
{
    // The tables and the render's rate are set even without a graph; BuildMixGraph runs this again
    // for its own nodes. Decks without a decoder input or a ducking fader are skipped.
    effects_utils::BuildSinCosTables(static_cast<uint32_t>(rate));
    m_render.SetSampleRate(rate);
    if (!m_graph.IsBuilt())
        return;
    // The effects units are rebuilt at the new rate here, on the control side, before the stream runs.
    m_graph.SetSampleRate(rate);
    for (int d = 0; d < m_graph.GetDeckCount(); ++d) {
        if (CDecoderInput* input = m_graph.GetDecoderInput(d))
            input->SetSampleRate(rate);
        if (CDuckingFader* ducking = m_graph.GetChannel(d).ducking)
            ducking->SetSampleRate(rate);
    }
    if (CSamplePlayerDecoderInput* samples = m_graph.GetSamplePlayerInput())
        samples->SetSampleRate(rate);
}

void CNativeMixer::OnStreamFinished()
{
    // The flag lets one request through until it is cleared, so repeated finishes do not pile up.
    // The restart is posted and not run here, because it closes the very stream that is reporting;
    // the null sender tells Receive that it comes from outside the mixer.
    if (CAudioStream::IsRestartRequested())
        return;
    CAudioStream::SetRestartRequested();
    PostAppMessage(kRestartStream, 0, nullptr);
}

// Reopens the stream and leaves the graph as it stands, so faders, routing and cue states survive.
// It begins with a full set of attempts.
bool CNativeMixer::RestartStream()
{
    if (IsDisconnectedMode())
        return false;
    SendAppMessage(kResetHIDStickerSlip, 0, nullptr);
    CAudioStream::SetFinishedHandler(nullptr);
    CAudioStream::Close();
    // The layout's controller mode names the row; without a layout, the row that connected.
    const ControllerMode mode = GetControllerMode();
    const AudioControllerRow* row =
        mode != ControllerMode::kNone ? FindRowByMessage(ModeMessageOf(mode)) : FindRowByMessage(m_connectedMessage);
    if (!row)
        return false;
    m_attemptsLeft = kConnectRetries;
    return RetryConnect(row->modeMessage);
}

void CNativeMixer::HandleRestartRequest(intptr_t value)
{
    if (IsDisconnectedMode())
        return;
    // A first request asks the back-off for a delay. If that is 500 ms, say, the message is posted
    // with kDeferredRestart and this mixer as sender, comes back through Receive, skips this test
    // and goes straight to RestartStream.
    if (value != kDeferredRestart) {
        int64_t delay = m_restartBackoff.NextDelay(AudioClockMs());
        if (delay > 0) {
            // A device that keeps dropping out is reopened less and less often.
            m_host->PostAfter(static_cast<int>(delay), kRestartStream, kDeferredRestart, this);
            return;
        }
    }
    RestartStream();
}

void CNativeMixer::CloseAudioStream()
{
    CAudioStream::SetFinishedHandler(nullptr);
    CAudioStream::Close();
}

void CNativeMixer::ShutdownAudio()
{
    // The stream closes before the work buffers are freed, since the render callback uses them.
    CloseAudioStream();
    m_render.FreeMixBuffers();
}

bool CNativeMixer::Disconnect()
{
    // After DisconnectAudio the mode is already disconnected while the stream is still open;
    // m_streamLeftOpen lets this call go on and close it.
    if (IsDisconnectedMode() && !m_streamLeftOpen)
        return false;
    m_streamLeftOpen = false;
    m_render.SetDisconnected(true);
    CAudioStream::SetFinishedHandler(nullptr);
    CAudioStream::Close();
    TearDownMixGraph();
    // The controller that held talk-over has gone: nothing is left that could release it.
    m_talkOver.store(false);
    MasterLevelMeterChoice none;
    none.rangeAbove = 0.0f;
    none.rangeBelow = 30.0f;
    m_host->ShowMasterLevelMeter(none);
    m_host->SendAnalyticsView("Offline");
    // Every deck plays on the computer's output again, through the computer graph.
    StartComputerGraph();
    // Without that graph nothing is fed to the recorder any more.
    if (!m_graph.IsBuilt())
        UpdateRecordTaps();
    // Started last, when the player already holds the new graph.
    if (m_standalone)
        m_standalone->Start();
    return true;
}

void CNativeMixer::DisconnectAudio()
{
    // Marks the mixer as disconnected but leaves the stream and the graph in place. A later
    // Disconnect or Connect closes the stream, and so does StartComputerGraph when it replaces the
    // graph.
    m_render.SetDisconnected(true);
    m_streamLeftOpen = true;
    MasterLevelMeterChoice none;
    none.rangeAbove = 0.0f;
    m_host->ShowMasterLevelMeter(none);
}

// ---- Render ----

void CNativeMixer::RenderInternalMix(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                                     int32_t usbDropout, int32_t)
{
    if (CNativeMixer* mixer = Get())
        mixer->m_render.RenderInternalMix(frames, inputs, outputs, usbDropout);
}

void CNativeMixer::RenderSeparateDecks(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                                       int32_t usbDropout, int32_t)
{
    if (CNativeMixer* mixer = Get())
        mixer->m_render.RenderSeparateDecks(frames, inputs, outputs, usbDropout);
}

// ---- Graph ----

void CNativeMixer::BuildMixGraph(bool programMixes)
{
    // Listeners learn which kind of mix is coming before its nodes exist. The cue states and
    // levels reset below belong to the channels of the previous graph.
    SendAppMessage(kNativeMixerConnected, programMixes ? 1 : 0, this);
    std::fill(std::begin(m_pflStates), std::end(m_pflStates), 0);
    std::fill(std::begin(m_lastMasterLevels), std::end(m_lastMasterLevels), 0.0f);
    std::fill(std::begin(m_lastChannelLevels), std::end(m_lastChannelLevels), 0.0f);

    MixGraphShape shape;
    shape.deckCount = m_deckCount;
    shape.auxCount = m_auxCount;
    shape.programMixes = programMixes;
    shape.monitorMix = !m_noMonitorMix;
    shape.masterGain = m_masterGainValue;
    shape.cueGain = m_cueGainValue;
    shape.sampleRate = CAudioStream::GetSampleRate();
    m_graph.Build(shape);
    // New taps know no recorder yet, because SetRecordingManager reached just the taps that stood
    // when it was called.
    for (CRecordSend* tap : m_graph.GetRecordTaps())
        tap->SetRecorder(m_recorder);
    UpdateRecordTaps();
    m_deckCount = m_graph.GetDeckCount();
    m_headroomDB = CMixGraph::kHeadroomDB;
    BindGraphNodes();

    const int decks = m_graph.GetDeckCount();
    m_host->ShowInputLevelMeters(HasChannel(decks) ? m_graph.GetChannel(decks).cueSend : nullptr,
                                 HasChannel(decks + 1) ? m_graph.GetChannel(decks + 1).cueSend : nullptr);
    SendAppMessage(kNuvioFXConnected, 0, this);
    AssignMasterLevelMeter();
    m_host->RestoreKnobFromPreference(u"Mix Overdrive", u"mix_overdrive", false);
    m_host->RestoreKnobFromPreference(u"Headphone Overdrive", u"Audio_Cue_Gain", true);
    int sliderFrames = m_host->GetBufferSliderFrames();
    m_requestedFrames = sliderFrames > 0 ? std::clamp(sliderFrames, CAudioStream::kMinFramesPerBuffer,
                                                      CAudioStream::kMaxFramesPerBuffer)
                                         : m_requestedFrames;
    PropagateSampleRate();
    // Registered before the routing messages below are sent, since this mixer itself has to
    // receive them.
    for (int message : kGraphMessages)
        RegisterForAppMessage(message, this);
    // Runs before the events are registered: the values are read from the bus's store and passed
    // to Handle directly, and live messages follow on top of them.
    ReplayStoredValues();
    RegisterGraphEvents();
    // Applies the ticked aux and mic routing to the new faders. This also fills the flags that
    // IsTalkOverInputAudible reads, so it has to come before the talk-over test below.
    for (int kind : {kAuxRouting, kMicRouting})
        if (m_host->HasRoutingMenu(kind))
            SendAppMessage(kind == kAuxRouting ? kAuxSignalRoutingMenu : kMicSignalRoutingMenu, 0, nullptr);
    // A graph rebuilt under a talk-over that is still on keeps the decks down from its first block.
    if (m_talkOver.load() && IsTalkOverInputAudible())
        for (int d = 0; d < m_graph.GetDeckCount(); ++d)
            if (CDuckingFader* ducking = m_graph.GetChannel(d).ducking)
                ducking->StartDucked();
    // NormaliseLevel maps this range to 0 to 1. With 18 below and 6 above, -6 dB gives 12 / 24 =
    // 0.5; with 35 below and 0 above, -7 dB gives 28 / 35 = 0.8.
    if (GetControllerMode() == CMixer::kRelativeCueMixControllerMode) {
        m_meterRangeBelow = 18.0f;
        m_meterRangeAbove = 6.0f;
    } else {
        m_meterRangeBelow = 35.0f;
        m_meterRangeAbove = 0.0f;
    }
}

void CNativeMixer::BindGraphNodes()
{
    // Makes the crossfader report its closed sides and fader starts to this mixer;
    // TearDownMixGraph takes the host away again.
    if (CCrossfader* main = m_graph.GetMainCrossfader())
        main->SetHost(this);
    BindMixGraphEvents(m_graph, GetControllerMode());
    if (CLimiter* limiter = m_graph.GetMasterLimiter())
        limiter->SetIndicator(m_limiterIndicator);
    for (int side = 0; side < 2; ++side)
        if (CLimiter* limiter = m_graph.GetDeckChainLimiter(side))
            limiter->SetIndicator(m_limiterIndicator);
    // The gains stand where their controls' handlers would put them (position 2v).
    if (CFader* master = m_graph.GetMasterGain())
        master->SetValue(2.0f * m_masterGainValue);
    for (int side = 0; side < 2; ++side)
        if (CFader* gain = m_graph.GetDeckOutputGain(side))
            gain->SetValue(2.0f * m_masterGainValue);
    if (CFader* headphones = m_graph.GetHeadphoneFader())
        headphones->SetValue(2.0f * m_cueGainValue);
}

void CNativeMixer::ReplayStoredValues()
{
    // Reads one stored value, runs it through Handle as if it had just arrived and returns it as a
    // bool; nothing stored gives false. The deck is written into the record because Handle takes
    // it from there.
    auto replay = [this](int event, int deck) -> bool {
        UserIO_MessageData* record = GetUserIOValue(event, deck, 0, 0);
        if (!record)
            return false;
        record->deck = deck;
        bool value = record->GetBool();
        Handle(event, record);
        delete record;
        return value;
    };
    replay(kThruMute, -1);
    for (int d = 0; d < m_graph.GetDeckCount(); ++d) {
        // Y is replayed only when X is not true, because a false value takes the deck off the
        // crossfader whatever side it is on. With X true and Y false stored, replaying both would
        // undo X.
        if (!replay(kCrossfaderAssignX, d))
            replay(kCrossfaderAssignY, d);
        if (!replay(kCrossfaderAssignA, d))
            replay(kCrossfaderAssignB, d);
        replay(kInputThru, d);
        replay(kDeckPFL, d);
    }
}

void CNativeMixer::RegisterGraphEvents()
{
    // The flag keeps a graph's events from being registered twice and lets UnregisterGraphEvents
    // do nothing when none were added. Talk-over is registered deck by deck, the other events once
    // at deck -1.
    if (m_eventsRegistered)
        return;
    m_eventsRegistered = true;
    for (int d = 0; d < m_graph.GetDeckCount(); ++d)
        RegisterUserIOReceiver(kTalkOver, this, d, 0);
    for (int event : kMixerEvents)
        RegisterUserIOReceiver(event, this, -1, 0);
    for (int output : kMixerOutputs)
        RegisterUserOutputController(output, this, -1, 0);
}

void CNativeMixer::UnregisterGraphEvents()
{
    if (!m_eventsRegistered)
        return;
    m_eventsRegistered = false;
    for (int output : kMixerOutputs)
        UnregisterUserOutputController(output, this, -1, 0);
    for (int event : kMixerEvents)
        UnregisterUserIOReceiver(event, this, -1, 0);
    // Needs the deck count these were registered with, so TearDownMixGraph calls this before it
    // dismantles the graph.
    for (int d = 0; d < m_graph.GetDeckCount(); ++d)
        UnregisterUserIOReceiver(kTalkOver, this, d, 0);
}

void CNativeMixer::TearDownMixGraph()
{
    // A second call does nothing. Nothing may be rendering from the graph at this point; the
    // callers stop the stream or the player's output first.
    if (!m_graph.IsBuilt())
        return;
    m_host->ShowMasterLevelMeter(MasterLevelMeterChoice{});
    UnregisterGraphEvents();
    for (int message : kGraphMessages)
        UnregisterFromAppMessage(message, this);
    if (CCrossfader* main = m_graph.GetMainCrossfader())
        main->SetHost(nullptr);
    m_graph.TearDown();
}

// ---- Queries ----

bool CNativeMixer::IsDeckAudible(int deck) const
{
    if (!HasDeck(deck))
        return false;
    const CMixGraph::Channel& channel = m_graph.GetChannel(deck);
    // A strip fed by something other than the deck's decoder input does not play the deck, so the
    // deck counts as inaudible.
    if (!channel.strip || channel.strip->GetSource() != m_graph.GetDecoderInput(deck))
        return false;
    // Targets are read, not the gains ramped so far, so a closing fader counts as closed at once.
    // A missing line fader blocks nothing, but a missing crossfader gain makes the deck inaudible.
    if (channel.lineFader && channel.lineFader->GetTargetGain() <= 0.0f)
        return false;
    return channel.crossfaderGain && channel.crossfaderGain->GetTargetGain() > 0.0f;
}

bool CNativeMixer::IsChannelCueOn(int channel) const
{
    if (!HasChannel(channel))
        return false;
    CSend* send = m_graph.GetChannel(channel).cueSend;
    return send && !send->IsBypassed();
}

bool CNativeMixer::IsTalkOverInputAudible() const
{
    // Mute silences the voice, and so does side A while side 0 is closed; on side B it depends on
    // side 1. With none of the three flags set the input goes straight to the mix and is heard.
    if (m_routingMute.load() || (m_routingXFA.load() && m_side0Closed.load()))
        return false;
    if (m_routingXFB.load())
        return !m_side1Closed.load();
    return true;
}

void CNativeMixer::ApplyDucking(bool release)
{
    if (!m_graph.IsBuilt())
        return;
    // The argument asks for the release, so callers pass the negated audibility: a voice that is
    // heard gives false, and the decks duck.
    for (int d = 0; d < m_graph.GetDeckCount(); ++d)
        if (CDuckingFader* ducking = m_graph.GetChannel(d).ducking) {
            if (release)
                ducking->DuckOff();
            else
                ducking->DuckOn();
        }
}

float CNativeMixer::NormaliseLevel(float dB, int channel, float* lastLevels)
{
    if (channel < 0 || channel >= kMaxStreamChannels)
        return 0.0f;
    float& stored = lastLevels[channel];
    // A reading of kPeakNothing leaves the channel's last level in place, so the meter holds. A
    // stored level of exactly -1 is replaced even then.
    if (dB != kPeakNothing || stored == -1.0f)
        stored = dB;
    float range = m_meterRangeBelow + m_meterRangeAbove;
    if (range <= 0.0f)
        return 0.0f;
    return std::clamp((stored + m_meterRangeBelow) / range, 0.0f, 1.0f);
}

bool CNativeMixer::AssignMasterLevelMeter()
{
    if (!m_graph.IsBuilt())
        return false;
    bool anyPFL = false;
    for (int d = 0; d < m_graph.GetDeckCount(); ++d)
        anyPFL = anyPFL || IsChannelCueOn(d);
    // The cases below are tried in order: one controller mode with its own meter switch, split
    // cue, a cued deck, then the master mix. Either the node or the left and right pair is filled,
    // so with two decks and a cue on, each side of the meter shows one deck.
    MasterLevelMeterChoice choice;
    const ControllerMode mode = GetControllerMode();
    CMixer* monitorMix = m_graph.GetMonitorMix();
    if (mode == ControllerMode::kNumarkNS7) {
        if (m_meterMode) {
            choice.left = m_graph.GetChannel(0).cueSend;
            choice.right = m_graph.GetChannel(1).cueSend;
            choice.rangeAbove = 3.0f;
            choice.rangeBelow = 24.0f;
        } else {
            choice.node = m_graph.GetMasterMixer();
            choice.rangeAbove = 0.0f;
            choice.rangeBelow = 35.0f;
        }
    } else if (monitorMix && monitorMix->IsSplitCue()) {
        choice.node = m_graph.GetCueMixer();
        choice.rangeAbove = 1.0f;
        choice.rangeBelow = 24.0f;
    } else if (m_graph.GetDeckCount() == 2 && anyPFL) {
        choice.left = m_graph.GetChannel(0).cueSend;
        choice.right = m_graph.GetChannel(1).cueSend;
        choice.rangeAbove = 18.0f;
        choice.rangeBelow = 20.0f;
    } else if (anyPFL) {
        choice.node = m_graph.GetCueMixer();
        choice.rangeAbove = 1.0f;
        choice.rangeBelow = 24.0f;
    } else {
        choice.node = m_graph.GetMasterMixer();
        bool many = m_graph.GetDeckCount() >= 3;
        choice.rangeAbove = many ? 1.0f : 20.0f;
        choice.rangeBelow = many ? 24.0f : 30.0f;
    }
    m_host->ShowMasterLevelMeter(choice);
    // Tells whether a deck is cued, not whether a meter was shown.
    return anyPFL;
}

// ---- Crossfader reports ----

void CNativeMixer::SetSideClosed(int side, bool closed)
{
    if (side == 0)
        SetSide0Closed(closed);
    else
        SetSide1Closed(closed);
}

// The crossfader reports its sides on every move. While talk-over is on and the talk-over input sits on
// that side, the decks follow what the listener hears of it: closing the side releases the ducking,
// opening it again ducks again, and a move that keeps the side open leaves the decks ducked.
void CNativeMixer::SetSide0Closed(bool closed)
{
    // The exchange returns the former state, so just a change acts, and the reports sent during a
    // move that keeps the side as it was do not start the ducking again.
    bool was = m_side0Closed.exchange(closed);
    if (was != closed && m_routingXFA.load() && m_talkOver.load())
        ApplyDucking(!IsTalkOverInputAudible());
}

void CNativeMixer::SetSide1Closed(bool closed)
{
    bool was = m_side1Closed.exchange(closed);
    if (was != closed && m_routingXFB.load() && m_talkOver.load())
        ApplyDucking(!IsTalkOverInputAudible());
}

void CNativeMixer::FaderStart(int deck, bool open) { m_host->FaderStart(deck, open); }

void CNativeMixer::SetFaderStartEnabled(int deck, bool enabled) { m_host->SetFaderStartEnabled(deck, enabled); }

bool CNativeMixer::CanDisable() { return m_host->CanDisableCrossfader(); }

// ---- Routing ----

void CNativeMixer::ReadRoutingTicks(int kind)
{
    // Mix sets no flag; three false flags stand for it. Aux and mic share the flags, so they
    // describe the kind that was read last.
    m_routingMute.store(m_host->IsRoutingItemTicked(kind, u"Mute"));
    m_routingXFA.store(m_host->IsRoutingItemTicked(kind, u"X-F A"));
    m_routingXFB.store(m_host->IsRoutingItemTicked(kind, u"X-F B"));
}

void CNativeMixer::ApplyRouting(int kind)
{
    // The caller must have checked that this channel exists, as Receive does.
    const int channel = m_graph.GetDeckCount() + kind;
    CCrossfader* main = m_graph.GetMainCrossfader();
    CFader* gain = m_graph.GetChannel(channel).crossfaderGain;
    // The flags have to be fresh before the talk-over test, which judges the new routing.
    ReadRoutingTicks(kind);
    bool talkOver = m_talkOver.load();
    // While talk-over is on the decks follow whether the new routing lets the voice be heard: a closed
    // side or a mute releases them, an audible route ducks them again.
    if (talkOver)
        ApplyDucking(!IsTalkOverInputAudible());
    bool aux = kind == kAuxRouting;
    if (m_host->IsRoutingItemTicked(kind, u"Mix")) {
        // The fader leaves the crossfader before its value is set, so a later crossfader move
        // cannot overwrite the full gain.
        main->RemoveFader(gain);
        gain->SetValue(1.0f);
        SendAppMessage(aux ? kAuxMixSelected : kMicMixSelected, 1, this);
    } else if (m_routingMute.load()) {
        main->RemoveFader(gain);
        gain->SetValue(0.0f);
        SendAppMessage(aux ? kAuxMuteSelected : kMicMuteSelected, 1, this);
    } else if (m_routingXFA.load()) {
        main->AssignFader(gain, 0);
        SendAppMessage(aux ? kAuxXFASelected : kMicXFASelected, 1, this);
    } else if (m_routingXFB.load()) {
        main->AssignFader(gain, 1);
        SendAppMessage(aux ? kAuxXFBSelected : kMicXFBSelected, 1, this);
    }
    // Remembers the audible choice so that kAuxOn can return to it. Mute is left out of the list,
    // or the way back would lead to Mute again.
    if (aux)
        for (const char16_t* item : {u"Mix", u"X-F A", u"X-F B"})
            if (m_host->IsRoutingItemTicked(kind, item))
                m_auxItemBeforeMute = item;
}

// ---- Crossfader assignment ----

void CNativeMixer::AssignCrossfader(int deck, int side)
{
    CCrossfader* main = m_graph.GetMainCrossfader();
    CFader* gain = m_graph.GetChannel(deck).crossfaderGain;
    if (main && gain && main->GetFaderSide(gain) != side)
        main->AssignFader(gain, side);
}

void CNativeMixer::UnassignCrossfader(int deck)
{
    CCrossfader* main = m_graph.GetMainCrossfader();
    CFader* gain = m_graph.GetChannel(deck).crossfaderGain;
    if (!main || !gain)
        return;
    // Off the crossfader the deck plays at full gain instead of keeping whatever the last
    // crossfader position gave it.
    main->RemoveFader(gain);
    gain->SetValue(1.0f);
}

// ---- Application messages ----

bool CNativeMixer::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kDisconnectedMode:
        return Disconnect();
    case kTryStartStreaming:
        // A retry that outlived its connection (disconnected meanwhile) opens nothing.
        if (!IsDisconnectedMode() && static_cast<int>(value) == m_connectedMessage)
            RetryConnect(static_cast<int>(value));
        return false;
    case kRestartStream:
        // Requests come from the stream's finished handler and the watchdog (no sender) or from the
        // mixer's own back-off; another owner's requests are not the mixer's.
        if (sender == this)
            HandleRestartRequest(value);
        else if (!sender)
            HandleRestartRequest(0);
        return false;
    case kDisconnectAudio:
        if (IsDisconnectedMode())
            return false;
        DisconnectAudio();
        return true;
    case kMeterMode:
        m_meterMode = value != 0;
        AssignMasterLevelMeter();
        return false;
    case kAuxSignalRoutingMenu:
    case kMicSignalRoutingMenu: {
        int kind = message == kAuxSignalRoutingMenu ? kAuxRouting : kMicRouting;
        // ApplyRouting relies on the channel, and without the host's menu there are no ticks to
        // read.
        if (!HasChannel(m_graph.GetDeckCount() + kind) || !m_host->HasRoutingMenu(kind))
            return false;
        ApplyRouting(kind);
        return true;
    }
    case kFaderChange:
        // The faders of the same names take the values themselves; the knobs' preferences are kept here.
        m_host->WriteKnobPreference(sender, u"Mix Overdrive", u"mix_overdrive", false);
        m_host->WriteKnobPreference(sender, u"Headphone Overdrive", u"Audio_Cue_Gain", true);
        return false;
    case kRecordSourceChanged:
        return true;
    case kRecordBitDepthMenu:
        return false;
    default:
        break;
    }
    // A controller's message is ignored while another one is connected; a disconnect has to come
    // first.
    if (FindRowByMessage(message)) {
        if (!IsDisconnectedMode())
            return false;
        return Connect(message);
    }
    return false;
}

// ---- User-input events ----

bool CNativeMixer::Handle(int event, UserIO_MessageData* record)
{
    if (!record || !m_graph.IsBuilt())
        return false;
    const int deck = record->deck;
    // Zero and negative properties pass alike; the deck cue and crossfader assignment events are
    // dropped for higher ones.
    const bool property0 = record->property <= 0;
    switch (event) {
    case kRecordGain:
        m_recordGainValue = record->GetFloat();
        return false;
    case kTalkOver: {
        // The state is stored even when the voice cannot be heard. The decks then stay as they
        // are, and a crossfader report or ApplyRouting ducks them once the input becomes audible.
        m_talkOver.store(record->GetBool());
        if (IsTalkOverInputAudible())
            ApplyDucking(!m_talkOver.load());
        return true;
    }
    case kMasterGain: {
        m_masterGainValue = record->GetFloat();
        // A value of 0.5 gives position 1.0. The master gain and the two deck output gains are set
        // alike, and those this graph lacks are skipped.
        float position = 2.0f * m_masterGainValue;
        if (CFader* master = m_graph.GetMasterGain())
            master->SetValue(position);
        for (int side = 0; side < 2; ++side)
            if (CFader* gain = m_graph.GetDeckOutputGain(side))
                gain->SetValue(position);
        return false;
    }
    case kOutputMono: {
        bool mono = record->GetBool();
        for (int d = 0; d < m_graph.GetDeckCount(); ++d)
            m_host->SetDeckMono(d, mono);
        return false;
    }
    case kThruMute:
        m_thruMute = record->GetBool();
        for (int i = 0; i < m_graph.GetChannelCount() - m_graph.GetDeckCount(); ++i)
            if (CInput* line = m_graph.GetLineInput(i))
                line->SetMuted(m_thruMute);
        return true;
    case kMicCue:
    case kAuxCue: {
        // Just a press toggles the cue, so a release or an absolute record leaves it alone.
        int channel = m_graph.GetDeckCount() + (event == kMicCue ? 1 : 0);
        if (IsPress(record) && HasChannel(channel))
            if (CSend* send = m_graph.GetChannel(channel).cueSend)
                send->SetBypass(!send->IsBypassed());
        return false;
    }
    case kInputThru:
        // An absolute record sets the thru to its own value. Of the others, a false one is
        // reported as not handled, while a true one is consumed without changing the input.
        if (!record->GetBool() && !record->absolute)
            return false;
        if (record->absolute && HasDeck(deck))
            if (CDecoderInput* input = m_graph.GetDecoderInput(deck))
                input->SetBypass(record->GetBool());
        return true;
    case kCueGain:
        m_cueGainValue = record->GetFloat();
        if (CFader* headphones = m_graph.GetHeadphoneFader())
            headphones->SetValue(2.0f * m_cueGainValue);
        return false;
    case kDeckPFL: {
        // Tests for a channel and not for a deck, so this event can cue the aux and mic channels
        // too.
        if (!property0 || !HasChannel(deck))
            return false;
        CSend* send = m_graph.GetChannel(deck).cueSend;
        if (!send)
            return false;
        // An absolute true means cue on, and a cued send is one that is not bypassed, hence the
        // negation. Other records toggle on true; m_pflStates has entries for channels 0 to 3 and
        // takes the value of a release as well.
        if (record->absolute) {
            send->SetBypass(!record->GetBool());
        } else {
            if (deck < 4)
                m_pflStates[deck] = record->GetInt();
            if (record->GetBool())
                send->SetBypass(!send->IsBypassed());
        }
        return false;
    }
    case kCrossfaderAssign: {
        if (!property0 || !HasDeck(deck) || !IsPress(record))
            return false;
        CCrossfader* main = m_graph.GetMainCrossfader();
        // Presses cycle the deck through unassigned, side 0, side 1 and back to unassigned.
        // Without a crossfader the side is -1 and AssignCrossfader does nothing.
        int side = main ? main->GetFaderSide(m_graph.GetChannel(deck).crossfaderGain) : -1;
        if (side < 0)
            AssignCrossfader(deck, 0);
        else if (side == 0)
            AssignCrossfader(deck, 1);
        else
            UnassignCrossfader(deck);
        return false;
    }
    case kCrossfaderAssignX:
    case kCrossfaderAssignY:
    case kCrossfaderAssignA:
    case kCrossfaderAssignB: {
        if (!property0 || !HasDeck(deck))
            return false;
        int side = event == kCrossfaderAssignX || event == kCrossfaderAssignA ? 0 : 1;
        // X and Y assign on true; A and B assign on false.
        bool assign =
            event == kCrossfaderAssignX || event == kCrossfaderAssignY ? record->GetBool() : !record->GetBool();
        // A releasing value takes the deck off whichever side it is on, not just the side the
        // event names. ReplayStoredValues is arranged around this for X and Y.
        if (assign)
            AssignCrossfader(deck, side);
        else
            UnassignCrossfader(deck);
        if (CCrossfader* main = m_graph.GetMainCrossfader())
            main->SetReverseSuppressed(true);
        return false;
    }
    case kCrossfaderCurveChange:
        if (GetControllerMode() == ControllerMode::kDDJS1)
            SendUserIOInt(kCrossFaderCurveFunction, -1, record->GetInt(), 0, false);
        return false;
    case kAuxOn:
        if (IsPress(record) && m_host->HasRoutingMenu(kAuxRouting)) {
            // Switches between Mute and the item that was ticked before it. The tick changes
            // first, because the message makes ApplyRouting read the menu again.
            if (m_host->IsRoutingItemTicked(kAuxRouting, u"Mute"))
                m_host->TickRoutingItem(kAuxRouting, m_auxItemBeforeMute);
            else
                m_host->TickRoutingItem(kAuxRouting, u"Mute");
            SendAppMessage(kAuxSignalRoutingMenu, 0, this);
        }
        return false;
    default:
        return false;
    }
}

// ---- Outputs ----

UserIO_MessageData* CNativeMixer::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    auto floatOut = [&](float v) { return SetUserIOFloatMessage(working, outputId, 0, deck, v, property); };
    auto intOut = [&](int v) { return SetUserIOIntMessage(working, outputId, 0, deck, v, property); };
    // These outputs do not touch the graph and can be published while none is built; the ones
    // after the check read its nodes.
    switch (outputId) {
    case kRecordGain:
        return floatOut(m_recordGainValue);
    case kMasterGain:
        return floatOut(m_masterGainValue);
    case kCueGain:
        return floatOut(m_cueGainValue);
    case kThruMute:
        return intOut(m_thruMute ? 1 : 0);
    case kMicCue:
        return intOut(1);
    case kOutputMono:
        return intOut(m_host->IsDeckMono(deck) ? 1 : 0);
    default:
        break;
    }
    if (!m_graph.IsBuilt())
        return nullptr;
    const int decks = m_graph.GetDeckCount();
    switch (outputId) {
    case kMasterLevel: {
        if (deck < 0 || deck >= kMaxStreamChannels)
            return nullptr;
        // With a deck cued, the deck argument names the channel whose cue send is read; otherwise
        // it is the channel asked of the master mixer. The same index picks the held level in
        // NormaliseLevel.
        bool anyCue = false;
        for (int d = 0; d < decks; ++d)
            anyCue = anyCue || IsChannelCueOn(d);
        float dB;
        if (anyCue) {
            if (!HasChannel(deck))
                return nullptr;
            dB = m_graph.GetChannel(deck).cueSend->ReadPeakDB(2, kPeakReaderMasterLevel);
        } else {
            dB = m_graph.GetMasterMixer()->ReadPeakDB(deck, kPeakReaderMasterLevel);
        }
        return floatOut(NormaliseLevel(dB, deck, m_lastMasterLevels));
    }
    case kChannelLevel:
        if (!HasChannel(deck))
            return nullptr;
        // Levels are held in a different array from those of kMasterLevel, so the two meters do
        // not hold each other's values.
        return floatOut(NormaliseLevel(m_graph.GetChannel(deck).cueSend->ReadPeakDB(2, kPeakReaderChannelLevel), deck,
                                       m_lastChannelLevels));
    case kEQGain:
        if (!HasChannel(deck))
            return nullptr;
        return intOut(m_graph.GetChannel(deck).eq->GetRange() >= 12.0f ? 1 : 0);
    case kAuxCue: {
        // Reports 0 only when a channel follows the decks, the deck argument is no higher than
        // that channel's index and its cue is off. Without such a channel the answer is 1.
        bool off = decks < m_graph.GetChannelCount() && deck <= decks && !IsChannelCueOn(decks);
        return intOut(off ? 0 : 1);
    }
    case kInputThru:
        return intOut(HasDeck(deck) && m_graph.GetDecoderInput(deck)->IsBypassed() ? 1 : 0);
    case kDeckPFL:
        return HasChannel(deck) ? intOut(IsChannelCueOn(deck) ? 1 : 0) : nullptr;
    case kCrossfaderAssignX:
    case kCrossfaderAssignY: {
        if (!HasChannel(deck))
            return nullptr;
        int side = m_graph.GetMainCrossfader()->GetFaderSide(m_graph.GetChannel(deck).crossfaderGain);
        // An unassigned deck matches neither side, so X and Y both report 0.
        return intOut(side == (outputId == kCrossfaderAssignX ? 0 : 1) ? 1 : 0);
    }
    case kFadersOpen: {
        if (!HasDeck(deck))
            return nullptr;
        const CMixGraph::Channel& channel = m_graph.GetChannel(deck);
        // Small openings count as closed: a line fader gain of 0.05 or a crossfader gain of 0.02
        // still reports 0. IsDeckAudible, by contrast, accepts any gain above 0.
        bool open = channel.lineFader && channel.lineFader->GetTargetGain() > 0.05f && channel.crossfaderGain &&
                    channel.crossfaderGain->GetTargetGain() > 0.02f;
        return intOut(open ? 1 : 0);
    }
    case kAuxOn:
        return intOut(m_host->HasRoutingMenu(kAuxRouting) && m_host->IsRoutingItemTicked(kAuxRouting, u"Mute") ? 0 : 1);
    default:
        return nullptr;
    }
}

char16_t* CNativeMixer::GetPersistKey(int outputId, int, int, int* persist)
{
    const char16_t* key = nullptr;
    int flag = 0;
    // Record gain and EQ have a key but flag 0; master gain, mono and cue gain come with flag 1.
    // The key is returned as a copy made for this call.
    switch (outputId) {
    case kRecordGain:
        key = u"record gain";
        break;
    case kEQGain:
        key = u"eq_setting";
        break;
    case kMasterGain:
        key = u"Audio_Master_Gain";
        flag = 1;
        break;
    case kOutputMono:
        key = u"Audio_Output_Mono";
        flag = 1;
        break;
    case kCueGain:
        key = u"Audio_Cue_Gain";
        flag = 1;
        break;
    default:
        break;
    }
    if (persist)
        *persist = flag;
    return key ? WStrDup(key) : nullptr;
}

bool CNativeMixer::IsFloatOutput(int outputId)
{
    return outputId == kRecordGain || outputId == kMasterGain || outputId == kCueGain;
}

float CNativeMixer::GetDefaultValue(int outputId)
{
    // The handlers double master and cue gain, so 0.5 stands for a fader position of 1.0. The
    // record gain is not doubled, and its default is 1.
    switch (outputId) {
    case kRecordGain:
        return 1.0f;
    case kMasterGain:
    case kCueGain:
        return 0.5f;
    default:
        return 0.0f;
    }
}

void CNativeMixer::SetRecordingManager(CRecordingManager* recorder)
{
    m_recorder = recorder;
    // Null takes the recorder away from the render and the taps, and UpdateRecordTaps then returns
    // at once. Taps of a graph built later get the recorder in BuildMixGraph, so it may be set
    // before or after a build.
    m_render.SetRecorder(recorder);
    for (CRecordSend* tap : m_graph.GetRecordTaps())
        tap->SetRecorder(recorder);
    UpdateRecordTaps();
}

void CNativeMixer::UpdateRecordTaps()
{
    if (!m_recorder)
        return;
    // Tells the recorder which sources the present graph feeds. Disconnect comes here as well when
    // no graph is left, so the recorder does not count on taps that are gone.
    m_recorder->SetFedSources(m_graph.GetFedRecordSources());
    // Format code 2 selects 24 bits; other codes give 16.
    const int format = m_recorder->GetFormatCode() == 2 ? CRecordSend::k24Bit : CRecordSend::k16Bit;
    // The matching tap is only noted in the loop and its meter updated afterwards, so no other
    // tap's hide comes after that update.
    CRecordSend* recorded = nullptr;
    for (CRecordSend* tap : m_graph.GetRecordTaps()) {
        tap->SetFormat(format);
        if (tap->GetSource() == m_recorder->GetSource())
            recorded = tap;
        else
            tap->HideMeter();
    }
    // "Mic Level" shows the tap that is recorded, or nothing when no tap serves the source.
    if (recorded)
        recorded->UpdateMeter();
}

void CNativeMixer::UpdateRenderMisses()
{
    // Appends to the log whatever lines the tracker returns for the current counts; when it
    // returns none, nothing is written.
    for (const std::u16string& line : m_renderMisses.Update(CountRenderMisses(m_graph, GetAudioDeckProvider())))
        AppendLogLine(line.c_str(), u"Audio.log", true);
}

bool CNativeMixer::IsChannelCued(int deck) const
{
    // Gives the same answer as IsChannelCueOn: a channel out of range or without a cue send counts
    // as not cued.
    if (!HasChannel(deck))
        return false;
    const CSend* send = m_graph.GetChannel(deck).cueSend;
    return send != nullptr && !send->IsBypassed();
}
