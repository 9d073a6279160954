#pragma once
// CNativeMixer: the mixer and router of the connected controller's audio interface, and of the
// computer's own output while no controller is connected. When a controller's mode message arrives in
// disconnected mode it stops the stand-alone player, builds the mixing graph for that controller's
// row, opens the audio stream with the matching render and retries the open when it fails (5 more
// times, 500 ms apart, scheduled without blocking the main thread); on the 6th failure it asks to
// revert to disconnected mode. It handles the mixer's user-input events (cue/PFL, crossfader
// assignment, talk-over, thru, gains, mono), the aux and mic routing menus and the meter mode,
// publishes the mixer's output properties, restarts the stream when it stops (repeated restarts back
// off) and returns to disconnected mode on request.
//
// In disconnected mode the graph is built for the built-in computer row (4 decks mixed by the program,
// no aux input) and handed to the stand-alone player, which owns the computer's default output: every
// deck plays through its channel strip, the crossfader, the FX units and the master, with the sample
// player. Only the master pair is written there; the cue is metered but reaches no output, since the
// further channels of a computer's default device are its room speakers, not headphones.
//
// One instance exists; the render callbacks reach it through a process-wide pointer. Everything runs
// on the main thread except the render (audio thread), OnStreamFinished (PortAudio's thread: one flag
// and one post) and the crossfader's side reports (its caller's thread).

#include <atomic>
#include <cstdint>

#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "audio/audio_stream.h"
#include "audio/crossfader.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/render_misses.h"
#include "audio/restart_backoff.h"
#include "audio/standalone_player.h"

class CAudioProcessingComponent;
class CRecordingManager;

// One row of the supported-controller table as the audio engine reads it. The controls layer owns
// the table and installs it (CNativeMixer::SetControllerTable).
struct AudioControllerRow {
    int modeMessage = 0;  // the application message that announces the model
    int vendorId = 0;     // USB ids of the audio interface (0: not known)
    int productId = 0;
    const char16_t* deviceName = nullptr;  // the label of a connected controller
    int hostApiType = CAudioStream::kHostApiDefault;
    const char* namePattern = nullptr;  // a text of the device name; null or empty: ids only
    int deckCount = 4;                  // 2 or 4
    bool programMixes = true;           // false: the interface mixes and takes each deck separately
    bool auxChannel = false;
    bool keepCueGain = false;  // false: every connect returns the cue gain to 0.5
    bool monitorMix = true;    // the cue output blends cue and master
};

// The built-in row of the computer's own output in disconnected mode (no mode message of its own): 4
// decks, the program mixing, no aux input, the cue gain kept, no cue/master blend.
inline constexpr AudioControllerRow kComputerOutputRow = {
    0, 0, 0, u"Computer", CAudioStream::kHostApiDefault, nullptr, 4, true, false, true, false};

// What the master level meter shows (applied by the screen that owns "Master Level Meter").
struct MasterLevelMeterChoice {
    const CAudioProcessingComponent* node = nullptr;  // null: no meter node
    const CAudioProcessingComponent* left = nullptr;  // channel nodes, null: none
    const CAudioProcessingComponent* right = nullptr;
    float rangeAbove = 0.0f;  // dB above 0 dB
    float rangeBelow = 30.0f;
};

// What the native mixer asks of the layers above it: the decks, the layout's widgets and preferences,
// analytics and the main thread's timer. The application answers every operation.
class INativeMixerHost {
public:
    // Thread: main (the crossfader's caller). Fader start on the deck's decoder: open starts a deck
    // that fader start stopped, closed stops it at its cue point.
    virtual void FaderStart(int deck, bool open) = 0;
    virtual void SetFaderStartEnabled(int deck, bool enabled) = 0;
    // Whether the crossfader's disable control applies (a layout is loaded).
    virtual bool CanDisableCrossfader() = 0;
    // The deck's decoder mono flag.
    virtual void SetDeckMono(int deck, bool mono) = 0;
    virtual bool IsDeckMono(int deck) = 0;
    // The aux (kind 0) and mic (kind 1) routing menus: "Mix", "Mute", "X-F A", "X-F B".
    virtual bool HasRoutingMenu(int kind) = 0;
    virtual bool IsRoutingItemTicked(int kind, const char16_t* item) = 0;
    virtual void TickRoutingItem(int kind, const char16_t* item) = 0;
    virtual void ShowMasterLevelMeter(const MasterLevelMeterChoice& choice) = 0;
    // "Aux Input Level Meter" and "Mic Input Level Meter" show these nodes (null: none).
    virtual void ShowInputLevelMeters(const CAudioProcessingComponent* aux, const CAudioProcessingComponent* mic) = 0;
    // The knob of this name, when the layout has one, reads its preference `key` and sends its own
    // message with its value, so the fader of the same name takes it.
    virtual void RestoreKnobFromPreference(const char16_t* knobName, const char16_t* key, bool persist) = 0;
    // The knob `sender` stores its value under `key` when it is the knob named `knobName`.
    virtual void WriteKnobPreference(void* sender, const char16_t* knobName, const char16_t* key, bool persist) = 0;
    // The frames per buffer the "USB Buffer Slider" stands at; 0 or less without the slider.
    virtual int GetBufferSliderFrames() = 0;
    virtual void SendAnalyticsEvent(const char* category, const char* action, const char* label) = 0;
    virtual void SendAnalyticsView(const char* view) = 0;
    // Posts the message on the main thread after `delayMs` without blocking the caller.
    virtual void PostAfter(int delayMs, int message, intptr_t value, void* sender) = 0;

protected:
    ~INativeMixerHost() = default;
};

class CNativeMixer : public CMessageReceiver,
                     public CUserIOMessageReceiver,
                     public CUserOutputController,
                     public ICrossfaderHost,
                     public IComputerOutputMix {
public:
    // Connect attempts after the first one.
    static constexpr int kConnectRetries = 5;
    static constexpr int kRetryDelayMs = 500;
    static constexpr int kDefaultRequestedFrames = 512;
    // The interface channels a controller's graph uses: outputs 1-2 and 3-4, and a stereo pair of
    // inputs for its aux line.
    static constexpr int kUsedOutputs = 4;
    static constexpr int kUsedInputsPerLine = 2;
    static constexpr const char16_t* kConnectFailedText = u"Error: Failed to connect audio!!";
    // The work buffers of the computer graph (the player's stream and timer device take any size).
    static constexpr int kComputerOutputFrames = CAudioStream::kDefaultFramesPerBuffer;

    // Thread: main. Becomes the process's mixer; registers for kDisconnectedMode and for the mode
    // messages of the installed table. The host outlives the mixer.
    explicit CNativeMixer(INativeMixerHost& host);
    ~CNativeMixer() override;
    CNativeMixer(const CNativeMixer&) = delete;
    CNativeMixer& operator=(const CNativeMixer&) = delete;

    // The process's mixer, or null.
    static CNativeMixer* Get();
    // Whether the deck's channel is cued (its cue send is on); false without that channel.
    // Thread: main.
    bool IsChannelCued(int deck) const;

    // Thread: main. Installs the rows (kept by pointer; null/0: none) and listens for their mode
    // messages instead of the previous ones.
    void SetControllerTable(const AudioControllerRow* rows, int count);
    const AudioControllerRow* FindRowByMessage(int modeMessage) const;
    const AudioControllerRow* FindRowByModelIndex(int modelIndex) const;

    // Thread: main.
    // The player of the computer's output. In disconnected mode the computer graph is built and handed
    // to it (and taken from a previous player); null: no player, no computer graph.
    void SetStandalonePlayer(CStandalonePlayer* player);
    // True while the graph is the computer's (disconnected mode with a player).
    bool IsComputerGraph() const { return m_computerGraph; }
    // The recorder: woken by the render, and fed by every record tap of the graph (now and after each
    // build). Null: none.
    void SetRecordingManager(CRecordingManager* recorder);
    CRecordingManager* GetRecordingManager() const { return m_recorder; }
    // Tells the recorder which sources the graph feeds (so it refuses a take that would stay empty),
    // tells every record tap of the graph the recorder's depth (24-bit for its format code 2, else
    // 16-bit), and shows the recorded level of the tap that serves the recorder's source on the "Mic
    // Level" meter (nothing when no tap serves it). The recording panel calls it after each change of
    // source or depth; every build of the graph calls it too.
    void UpdateRecordTaps();
    void SetRequestedFrames(int frames);
    int GetRequestedFrames() const { return m_requestedFrames; }
    void SetLimiterIndicator(IAudioIndicator* indicator) { m_limiterIndicator = indicator; }
    void SetUsbDropoutIndicator(IAudioIndicator* indicator) { m_render.SetUsbDropoutIndicator(indicator); }

    // ---- Connection (main thread) ----
    bool StartAudioStream(int modeMessage);
    bool RetryConnect(int modeMessage);
    bool RestartStream();
    void PropagateSampleRate();
    void PropagateSampleRate(int rate);
    void CloseAudioStream();
    void ShutdownAudio();
    // The finished handler installed in the stream. Thread: PortAudio's.
    static void OnStreamFinished();

    // ---- Graph (main thread, stream closed) ----
    void BuildMixGraph(bool programMixes);
    void TearDownMixGraph();
    bool IsGraphBuilt() const { return m_graph.IsBuilt(); }
    CMixGraph& GetGraph() { return m_graph; }
    CMixRender& GetRender() { return m_render; }

    // ---- Render callbacks (audio thread) ----
    static void RenderInternalMix(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                                  int32_t usbDropout, int32_t reserved);
    static void RenderSeparateDecks(int32_t frames, AudioChannelBuffers* inputs, AudioChannelBuffers* outputs,
                                    int32_t usbDropout, int32_t reserved);

    // ---- IComputerOutputMix (the stand-alone player renders the computer graph) ----
    void PrepareComputerOutput(int rate) override;
    void RenderComputerOutput(int32_t frames, AudioChannelBuffers* outputs) noexcept override;

    // ---- State and queries ----
    // Thread: any. True while no controller audio is connected.
    static bool IsDisconnectedMode();
    bool IsDeckAudible(int deck) const;
    bool IsChannelCueOn(int channel) const;
    bool IsTalkOverInputAudible() const;
    void ApplyDucking(bool release);
    float NormaliseLevel(float dB, int channel, float* lastLevels);
    // Returns: whether some deck's cue is on.
    bool AssignMasterLevelMeter();
    int GetConnectAttemptsLeft() const { return m_attemptsLeft; }
    float GetStoredMasterGain() const { return m_masterGainValue; }
    float GetStoredCueGain() const { return m_cueGainValue; }
    bool IsTalkOver() const { return m_talkOver.load(std::memory_order_relaxed); }
    // Thread: main. Reads what the render lost to busy locks (render_misses.h) and writes each growth
    // to Audio.log. The summary is the last update's.
    void UpdateRenderMisses();
    const std::u16string& GetRenderMissSummary() const { return m_renderMisses.GetSummary(); }
    bool IsThruMute() const { return m_thruMute; }

    // ---- Buses ----
    bool Receive(int message, intptr_t value, void* sender) override;
    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    char16_t* GetPersistKey(int outputId, int deck, int property, int* persist) override;
    bool IsFloatOutput(int outputId) override;
    float GetDefaultValue(int outputId) override;

    // ---- ICrossfaderHost (the main crossfader reports here) ----
    void SetSideClosed(int side, bool closed) override;
    void FaderStart(int deck, bool open) override;
    void SetFaderStartEnabled(int deck, bool enabled) override;
    bool CanDisable() override;
    void SetSide0Closed(bool closed);
    void SetSide1Closed(bool closed);

private:
    bool Connect(int modeMessage);
    bool Disconnect();
    // Builds the graph of `row` (null: 4 decks, the program mixing, no aux).
    void BuildGraphForRow(const AudioControllerRow* row);
    // In disconnected mode with a player: builds the computer graph and hands it to the player.
    void StartComputerGraph();
    // Takes the computer graph from the player and tears it down (the player plays on without it).
    void StopComputerGraph();
    void DisconnectAudio();
    void ApplyRouting(int kind);
    void ReadRoutingTicks(int kind);
    void ReplayStoredValues();
    void RegisterGraphEvents();
    void UnregisterGraphEvents();
    void BindGraphNodes();
    void RegisterModeMessages(bool on);
    void HandleRestartRequest(intptr_t value);
    bool HasChannel(int channel) const
    {
        return m_graph.IsBuilt() && channel >= 0 && channel < m_graph.GetChannelCount();
    }
    bool HasDeck(int deck) const { return m_graph.IsBuilt() && deck >= 0 && deck < m_graph.GetDeckCount(); }
    void AssignCrossfader(int deck, int side);
    void UnassignCrossfader(int deck);
    ControllerMode GetControllerMode() const;

    INativeMixerHost* m_host;
    CMixGraph m_graph;
    CMixRender m_render;
    CStandalonePlayer* m_standalone = nullptr;
    IAudioIndicator* m_limiterIndicator = nullptr;
    const AudioControllerRow* m_rows = nullptr;
    int m_rowCount = 0;
    int m_connectedMessage = 0;

    int m_pflStates[4] = {};
    // The last level each output showed, per channel (the outputs read their own peaks).
    float m_lastMasterLevels[kMaxStreamChannels] = {};
    float m_lastChannelLevels[kMaxStreamChannels] = {};
    bool m_meterMode = false;
    int m_attemptsLeft = 0;
    float m_headroomDB = 0.0f;
    float m_masterGainValue = 0.5f;
    float m_cueGainValue = 0.5f;
    float m_recordGainValue = 1.0f;
    CRecordingManager* m_recorder = nullptr;
    std::atomic<bool> m_talkOver{false};
    bool m_thruMute = false;
    // The routing ticks last applied; read by the crossfader's side reports on its caller's thread.
    std::atomic<bool> m_routingMute{false};
    std::atomic<bool> m_routingXFA{false};
    std::atomic<bool> m_routingXFB{false};
    // The aux routing item ticked before "Mute", which the aux on button returns to.
    const char16_t* m_auxItemBeforeMute = u"Mix";
    std::atomic<bool> m_side0Closed{false};
    std::atomic<bool> m_side1Closed{false};
    float m_meterRangeBelow = 35.0f;
    float m_meterRangeAbove = 0.0f;
    bool m_noMonitorMix = false;
    int m_deckCount = 4;
    int m_auxCount = 1;
    int m_requestedFrames = kDefaultRequestedFrames;
    bool m_eventsRegistered = false;
    bool m_computerGraph = false;
    bool m_neverConnected = true;
    // kDisconnectAudio left the controller's stream and graph in place; kDisconnectedMode still
    // closes them.
    bool m_streamLeftOpen = false;
    CRestartBackoff m_restartBackoff;
    CRenderMissMonitor m_renderMisses;
};
