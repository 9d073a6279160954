/*
 * Runs a three-band channel EQ set by user messages, with a second mode that puts the DJ filter
 * behind a bank of its own. Handle passes each message to a handler that changes the gains under
 * the control lock and gives them to both banks. A mode change is only requested there:
 * ProcessBuffer takes the request, runs both modes on the same input while fading, and flips
 * m_superOn at the end. Samples pass untouched until the first audible block, and after long
 * silence the main bank is cleared so that the component can rest.
 */
#include "audio/eq_component.h"

#include "bus/userio_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

enum { kTurningOn = 0, kTurningOff = 1, kSteady = 2 };

bool ValidCrossovers(int low, int high) { return low > 0 && low < high && high < CEQComponent::kBankSampleRate / 2; }

// Both helpers test the whole pair, so one bad value replaces both crossovers and a given value is
// not paired with a default.
int LowOf(int low, int high) { return ValidCrossovers(low, high) ? low : CEQComponent::kDefaultLowCrossover; }
int HighOf(int low, int high) { return ValidCrossovers(low, high) ? high : CEQComponent::kDefaultHighCrossover; }

// The boost of the upper half of a knob: 2 for 6 dB, 4 for 12 dB.
double BoostFactor(float rangeDb) { return std::pow(2.0, std::trunc(rangeDb / 6.0f)) - 1.0; }

}  // namespace

// The outputs hold the defaults before anything can fail, so a caller may ignore the result, as
// CrossoversFromFile does.
bool CEQComponent::ReadCrossovers(const char* path, int* low, int* high)
{
    *low = kDefaultLowCrossover;
    *high = kDefaultHighCrossover;
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file)
        return false;
    int a = 0;
    int b = 0;
    int read = std::fscanf(file, "%d,%d", &a, &b);
    std::fclose(file);
    // Two crossovers, the low one first, both inside the bank's audible band.
    if (read != 2 || !ValidCrossovers(a, b))
        return false;
    *low = a;
    *high = b;
    return true;
}

// Delegates through a pair so that the file is read once and both crossovers come from the same
// read.
CEQComponent::CEQComponent() : CEQComponent(CrossoversFromFile()) {}

CEQComponent::CEQComponent(std::pair<int, int> crossovers) : CEQComponent(crossovers.first, crossovers.second) {}

std::pair<int, int> CEQComponent::CrossoversFromFile()
{
    std::pair<int, int> c;
    ReadCrossovers("eq.txt", &c.first, &c.second);
    return c;
}

CEQComponent::CEQComponent(int lowCrossover, int highCrossover)
    : CUserIOMessageReceiver(kDefaultDecks, nullptr),
      m_main(LowOf(lowCrossover, highCrossover), HighOf(lowCrossover, highCrossover), kBankSampleRate),
      m_super(LowOf(lowCrossover, highCrossover), HighOf(lowCrossover, highCrossover), kBankSampleRate),
      m_scratch(new float[2 * kScratchFrames]())
{
    m_main.SetGains(1.0, 1.0, 1.0);
    m_super.SetGains(1.0, 1.0, 1.0);
    for (int event : {kEQGain, kAltCommaPressed, kToggleEasterEgg})
        RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
}

CEQComponent::~CEQComponent()
{
    // Each registration is undone with the event, deck and deck set it was made with; for the knob
    // events these are the values BindEvents kept.
    for (int event : {kEQGain, kAltCommaPressed, kToggleEasterEgg})
        UnregisterUserIOReceiver(event, this, -1, kDefaultDecks);
    for (int event : {m_lowEvent, m_midEvent, m_highEvent}) {
        if (event >= 0)
            UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
    }
    delete[] m_scratch;
}

// Moves the three knobs to new events and applies the values already stored for them; a negative
// event leaves its knob unbound. The first call after RestoreState skips the stored values, so
// they cannot overwrite the restored gains. Later calls apply them again.
void CEQComponent::BindEvents(int lowEvent, int midEvent, int highEvent, int deck, int deckSet)
{
    for (int event : {m_lowEvent, m_midEvent, m_highEvent}) {
        if (event >= 0)
            UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
    }
    const bool replay = !m_restored;
    m_restored = false;
    // The range is applied before the knobs, because BandGain depends on it. The record returned
    // belongs to this method, which deletes it after use.
    if (UserIO_MessageData* stored = replay ? GetUserIOValue(kEQGain, deck, deckSet, 0) : nullptr) {
        Handle(kEQGain, stored);
        delete stored;
    }
    // These members must be set before the loop: Handle recognises a knob by comparing its event
    // with them, and the next unregistration needs the same deck values.
    m_receiverDeck = deck;
    m_receiverDeckSet = deckSet;
    m_lowEvent = lowEvent;
    m_midEvent = midEvent;
    m_highEvent = highEvent;
    for (int event : {lowEvent, midEvent, highEvent}) {
        if (event < 0)
            continue;
        RegisterUserIOReceiver(event, this, deck, deckSet);
        if (UserIO_MessageData* stored = replay ? GetUserIOValue(event, deck, deckSet, 0) : nullptr) {
            Handle(event, stored);
            delete stored;
        }
    }
}

bool CEQComponent::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    // This event carries a flag that picks the 6 or 12 dB range, not a gain.
    if (event == kEQGain)
        HandleRange(record->GetBool());
    else if (event == kToggleEasterEgg)
        HandleSuperFilter(record->GetBool());
    else if (event == m_highEvent)
        HandleHigh(record->GetFloat());
    else if (event == m_midEvent)
        HandleMid(record->GetFloat());
    else if (event == m_lowEvent)
        HandleLow(record->GetFloat());
    // The Alt+comma key sequence that would toggle the super filter has no counter in this system.
    return false;
}

// Maps a knob value to a linear gain, with 0.5 as unity in either range. Below that the gain is
// twice the value, down to 0. Above it the excess is multiplied by the boost factor, 1 for 6 dB
// and 3 for 12 dB: 0.75 gives 1.5 or 2.5, and 1.0 gives 2 or 4.
double CEQComponent::BandGain(float v, float rangeDb)
{
    double g = 2.0 * v;
    if (g > 1.0)
        g = (g - 1.0) * BoostFactor(rangeDb) + 1.0;
    return g;
}

// Called with m_controlLock held. The idle bank gets the gains too, so that a mode switch needs
// only JumpToTargets to start it at the right level.
void CEQComponent::PublishGains()
{
    m_main.SetGains(m_low, m_mid, m_high);
    m_super.SetGains(m_low, m_mid, m_high);
}

void CEQComponent::HandleLow(float value)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    double g = BandGain(value, GetRange());
    // With the super filter on, this knob moves the filter and m_low stays as it is. Halving
    // undoes the doubling in BandGain: a knob at 0.25 gives g = 0.5 and position 0.25.
    if (IsSuperFilterOn())
        m_superFilter.SetPosition(static_cast<float>(g * 0.5));
    else
        m_low = g;
    PublishGains();
}

void CEQComponent::HandleMid(float value)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    double g = BandGain(value, GetRange());
    // The low knob is taken by the filter in this mode, so the middle knob sets the low band and
    // m_mid keeps its last value.
    if (IsSuperFilterOn())
        m_low = g;
    else
        m_mid = g;
    PublishGains();
}

void CEQComponent::HandleHigh(float value)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_high = BandGain(value, GetRange());
    PublishGains();
}

// Changes the range without needing the knob positions: only the part of a gain above unity is
// rescaled. From 6 to 12 dB the scale is 3, so 1.5 becomes 2.5, just what BandGain gives for the
// same knob at 0.75. Gains up to 1 are the same in both ranges.
void CEQComponent::HandleRange(bool twelveDb)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    float oldRange = GetRange();
    float newRange = twelveDb ? 12.0f : 6.0f;
    double scale = BoostFactor(newRange) / BoostFactor(oldRange);
    for (double* g : {&m_low, &m_mid, &m_high}) {
        if (*g > 1.0)
            *g = (*g - 1.0) * scale + 1.0;
    }
    m_range.store(newRange, std::memory_order_relaxed);
    PublishGains();
}

void CEQComponent::HandleSuperFilter(bool on)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_wantSuper = on;
    // The request holds one value, so a newer one replaces one the audio thread has not taken yet.
    m_request.store(on ? 1 : 0, std::memory_order_release);
}

CEQComponent::State CEQComponent::GetState()
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    // Reports the mode last asked for, not the one running, so a state taken during a fade
    // restores the mode being switched to.
    return {m_wantSuper, m_low, m_mid, m_high, GetRange(), m_superFilter.GetPosition()};
}

void CEQComponent::RestoreState(const State& state)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    // Stored directly and not through HandleRange, since the saved gains already belong to this
    // range and must not be rescaled.
    m_range.store(state.range, std::memory_order_relaxed);
    m_low = state.low;
    m_mid = state.mid;
    m_high = state.high;
    PublishGains();
    m_superFilter.SetPosition(state.superPosition);
    m_wantSuper = state.superFilter;
    // Drops a waiting switch, which could otherwise lead away from the restored mode. The mode is
    // then set directly, without a fade.
    m_request.store(-1, std::memory_order_release);
    m_superOn.store(state.superFilter, std::memory_order_release);
    m_restored = true;
}

void CEQComponent::GetGains(double* out)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    out[0] = m_low;
    out[1] = m_mid;
    out[2] = m_high;
}

// ---- Audio thread

float* CEQComponent::ProcessBuffer(float* block, int frames) noexcept
{
    if (!block || frames <= 0)
        return block;
    // One sample above the threshold is enough to start processing. Until then the method returns
    // before taking m_request, so a mode switch asked for in silence waits for the first sound.
    if (!m_signalSeen) {
        const int n = 2 * frames;
        bool loud = false;
        for (int i = 0; i < n; ++i)
            loud |= std::fabs(block[i]) > kSignalThreshold;
        if (!loud)
            return block;
        m_signalSeen = true;
        // The knobs set while the channel was silent hold from its first sound, without a glide from unity.
        m_main.JumpToTargets();
        m_super.JumpToTargets();
    }
    // The count stops at kFlushAfterFrames, so it cannot overflow however long the silence, and a
    // block that is not silent sets it back to 0.
    m_silentFrames = IsDigitalSilence(block, 2 * frames) ? std::min(m_silentFrames + frames, kFlushAfterFrames) : 0;
    int request = m_request.exchange(-1, std::memory_order_acquire);
    bool superOn = m_superOn.load(std::memory_order_relaxed);
    // During a fade m_superOn still names the old mode. A request for that mode therefore ends the
    // fade at once, while a repeat of the request being carried out leaves the fade running.
    if (request == 1) {
        if (superOn)
            m_state = kSteady;
        else if (m_state != kTurningOn) {
            m_fade.Start(kSwitchFrames);
            m_state = kTurningOn;
            // The bank that comes in was idle while the knobs moved: start it at their gains.
            m_super.Clear();
            m_super.JumpToTargets();
        }
    } else if (request == 0) {
        if (!superOn)
            m_state = kSteady;
        else if (m_state != kTurningOff) {
            m_fade.Start(kSwitchFrames);
            m_state = kTurningOff;
            // The main bank was idle in super-filter mode, so its old memories are dropped and its
            // gains set without a glide.
            m_main.Clear();
            m_main.JumpToTargets();
        }
    }
    for (int done = 0; done < frames;) {
        int n = std::min(frames - done, kScratchFrames);
        ProcessPiece(block + 2 * done, n);
        done += n;
    }
    FlushIfQuiet();
    return block;
}

// After enough silent frames, with the remaining filter state below the flush level, the memories
// are cleared. IsBufferAtRest tests them against 0, a level that a decaying tail might take very
// long to reach.
void CEQComponent::FlushIfQuiet() noexcept
{
    if (m_silentFrames >= kFlushAfterFrames && m_state == kSteady && !m_superOn.load(std::memory_order_relaxed) &&
        m_main.IsStateBelow(kFlushLevel))
        m_main.Clear();
}

bool CEQComponent::IsBufferAtRest(int) const noexcept
{
    if (!m_signalSeen)
        return true;
    // A waiting request rules out rest, because only ProcessBuffer takes it and starts the fade.
    // With the super filter on, a channel that has had signal does not rest.
    return m_state == kSteady && !m_superOn.load(std::memory_order_relaxed) &&
           m_request.load(std::memory_order_acquire) < 0 && m_main.IsStateBelow(0.0f);
}

void CEQComponent::RestBuffer(int frames) noexcept
{
    if (!m_signalSeen || frames <= 0)
        return;
    // What ProcessBuffer does with a silent block on a flushed bank: its memories stay zero and its
    // output silent; only the silence count and the gain ramp move on.
    m_silentFrames = std::min(m_silentFrames + frames, kFlushAfterFrames);
    for (int done = 0; done < frames;) {
        int n = std::min(frames - done, kScratchFrames);
        m_main.AdvanceGains(n);
        done += n;
    }
}

void CEQComponent::ProcessPiece(float* block, int frames) noexcept
{
    // Read anew for each piece, because a fade may have ended in the piece before and changed the
    // mode.
    const bool superOn = m_superOn.load(std::memory_order_relaxed);
    const size_t bytes = sizeof(float) * 2 * static_cast<size_t>(frames);
    if (m_state == kSteady) {
        if (superOn) {
            m_super.ProcessStereo(block, frames);
            m_superFilter.Process(block, 2 * frames);
        } else {
            m_main.ProcessStereo(block, frames);
        }
        return;
    }
    // Switching: both modes run on the same input, each EQ'd once, and the output fades between them.
    std::memcpy(m_scratch, block, bytes);
    // In both directions the incoming mode renders into the scratch buffer and the outgoing one
    // into the block, so one Fade call serves both.
    if (!superOn) {
        m_super.ProcessStereo(m_scratch, frames);
        m_superFilter.Process(m_scratch, 2 * frames);
        m_main.ProcessStereo(block, frames);
    } else {
        m_main.ProcessStereo(m_scratch, frames);
        m_super.ProcessStereo(block, frames);
        m_superFilter.Process(block, 2 * frames);
    }
    m_fade.Fade(block, m_scratch, block, frames);
    if (m_fade.IsDone()) {
        m_state = kSteady;
        // The mode flips only when the fade is done; an earlier flip would swap the roles of the
        // two buffers halfway.
        m_superOn.store(!superOn, std::memory_order_release);
    }
}
