#pragma once
// The three-band kill EQ of a channel strip: a crossover bank weights the low, mid and high bands. The
// lower half of a knob goes linearly from kill to unity, the upper half to +6 dB or +12 dB (a global
// range switch). A super-filter mode turns the bass knob into a one-knob DJ filter and moves the bass
// gain to the mid knob; entering and leaving it crossfades over 2000 frames.
//
// The Handle* entry points run on the thread that delivers the control; they keep the knob gains on
// the control side and publish targets to the banks. The mode switch is posted to the audio thread,
// which runs the crossfade and owns the mode flag.

#include <atomic>
#include <mutex>
#include <utility>

#include "bus/userio_message_receiver.h"
#include "audio/dj_filter_set.h"
#include "audio/graph/audio_processing_component.h"
#include "audio/graph/linear_crossfade.h"
#include "effects/core/crossover_eq.h"

class CEQComponent : public CAudioProcessingComponent, public CUserIOMessageReceiver {
public:
    static constexpr int kDefaultLowCrossover = 300;
    static constexpr int kDefaultHighCrossover = 4000;
    // The banks are designed for this rate whatever the device runs at.
    static constexpr int kBankSampleRate = 44100;
    static constexpr uint32_t kSwitchFrames = 2000;
    // The largest block processed in one piece (the scratch block's size).
    static constexpr int kScratchFrames = 1536;
    // A channel passes untouched until it first carries a sample louder than this.
    static constexpr float kSignalThreshold = 0.0005f;
    // After this many frames of digital silence in, memories of the bank at most kFlushLevel are set to
    // exact zero: the ringing of its sections never dies out by itself (their rounding keeps a tiny
    // cycle going), and a flushed bank turns silence into silence.
    static constexpr int kFlushAfterFrames = 4096;
    static constexpr float kFlushLevel = 1e-20f;

    // Thread: main. Crossovers from "eq.txt" in the current directory when it holds two valid values,
    // else 300 and 4000 Hz. Both constructors listen to the range switch and the super-filter toggle of
    // every default deck.
    CEQComponent();
    // Thread: main. Explicit crossovers (Hz); invalid pairs fall back to 300 and 4000 Hz.
    CEQComponent(int lowCrossover, int highCrossover);
    ~CEQComponent() override;

    // Reads "low,high" crossovers from a text file. Returns: false (and 300/4000) when the file cannot
    // be read, does not hold two numbers, or they are not 0 < low < high < half the bank's rate.
    static bool ReadCrossovers(const char* path, int* low, int* high);

    // Thread: main. Listens to the three knob events of `deck` instead of the previous ones and applies
    // the stored range switch and knob values at once (strips bind kDeckEQLo/Mid/Hi, the aux channel
    // kAuxEQLo/Mid/Hi).
    void BindEvents(int lowEvent, int midEvent, int highEvent, int deck, int deckSet);
    // Thread: the sender's. Routes the bound events to the handlers below. Returns: false (never
    // handled, so other receivers see the event too).
    bool Handle(int event, UserIO_MessageData* record) override;

    // Thread: control. Knob values 0..1.
    void HandleLow(float value);
    void HandleMid(float value);
    void HandleHigh(float value);
    // Thread: control. The global range switch: true for 12 dB, false for 6 dB. Boosts keep their knob
    // positions; cuts are unchanged.
    void HandleRange(bool twelveDb);
    // Thread: control. Turns the super-filter mode on or off; a request for the current mode cancels a
    // switch in progress and otherwise changes nothing.
    void HandleSuperFilter(bool on);

    // What the EQ of a rebuilt graph takes over from the one it replaces: the mode the controls last
    // asked for, the band gains, the boost range and the super filter's position.
    struct State {
        bool superFilter = false;
        double low = 1.0, mid = 1.0, high = 1.0;
        float range = 6.0f;
        float superPosition = 0.5f;
    };
    // Thread: main.
    State GetState();
    // Thread: main, before the EQ processes. It starts in `state` at once (no crossfade), and its next
    // BindEvents leaves the stored control values alone: the state already holds what they did (in
    // the super-filter mode the knobs do not mean the bands their stored values belong to).
    void RestoreState(const State& state);

    // Returns: the band gain for knob value `v` with boost range `rangeDb`.
    static double BandGain(float v, float rangeDb);

    float GetRange() const { return m_range.load(std::memory_order_relaxed); }
    bool IsSuperFilterOn() const { return m_superOn.load(std::memory_order_acquire); }
    int GetLowCrossover() const { return m_main.GetLowCrossover(); }
    int GetHighCrossover() const { return m_main.GetHighCrossover(); }
    // Thread: control. The knob gains: low, mid, high.
    void GetGains(double* out);
    CCrossoverEQ& GetMainBank() { return m_main; }
    CDJFilterSet& GetSuperFilter() { return m_superFilter; }

    // Thread: audio.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Rest path: at rest until the first signal (the bands have not run yet), and again
    // once the bank's memories were flushed to zero with no switch of mode pending or running (the
    // super-filter mode stays off the rest path).
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int frames) noexcept override;

private:
    explicit CEQComponent(std::pair<int, int> crossovers);
    static std::pair<int, int> CrossoversFromFile();
    void PublishGains();  // control lock held
    // Thread: audio.
    void ProcessPiece(float* block, int frames) noexcept;
    // Thread: audio. Zeroes the bank's memories once the input was silent long enough and they are
    // below the flush level.
    void FlushIfQuiet() noexcept;

    CCrossoverEQ m_main;
    CCrossoverEQ m_super;
    CDJFilterSet m_superFilter;

    std::mutex m_controlLock;                       // serialises control threads; the audio side never takes it
    double m_low = 1.0, m_mid = 1.0, m_high = 1.0;  // control lock
    std::atomic<float> m_range{6.0f};
    std::atomic<int> m_request{-1};  // -1 none, 1 super filter on, 0 off

    int m_lowEvent = -1, m_midEvent = -1, m_highEvent = -1;  // main thread
    bool m_restored = false;                                 // main thread
    // Control side, under the control lock: the mode the controls last asked for (the audio side
    // reaches it at the end of the crossfade).
    bool m_wantSuper = false;

    // Written by the audio side, read by the control side.
    std::atomic<bool> m_superOn{false};
    // Audio side.
    bool m_signalSeen = false;
    int m_silentFrames = 0;  // of digital silence in since the last sound, up to kFlushAfterFrames
    CLinearCrossfade m_fade;
    int m_state = 2;  // 0 turning the super filter on, 1 turning it off, 2 steady
    float* m_scratch;
};
