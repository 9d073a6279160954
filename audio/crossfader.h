#pragma once
// The crossfader: not a node but the owner of two lists of faders (side 0 and side 1, not owned). From
// its position and curve it computes the two side gains and sets every fader of a side to its gain; it
// handles reverse and disable, and starts and stops decks when it reaches an end (fader start).
//
// Thread: control (main or MIDI). Every entry point takes the crossfader's own lock; the audio thread
// never touches it (the faders it drives ramp on their own).
//
// On the user-input bus it binds a position control and a curve control; the main crossfader (bound
// to kCrossfader) also takes reverse, disable, curve function and curve power, and fader start takes
// kFaderStartEnable. Stored control values are applied when binding; reverse, disable, curve power and
// the curve are published as output properties. Binding runs on the main thread.

#include <atomic>
#include <cstdint>
#include <vector>

#include "bus/user_output.h"
#include "bus/userio_message_receiver.h"
#include "foundation/lock.h"

class CFader;

// What the crossfader asks of the mixer and the decks; installed by the native mixer.
class ICrossfaderHost {
public:
    // A side's gain is exactly 0 (closed) or not.
    virtual void SetSideClosed(int side, bool closed) = 0;
    // Fader start: open starts a deck that fader start stopped; closed stops it at its cue point.
    virtual void FaderStart(int deck, bool open) = 0;
    virtual void SetFaderStartEnabled(int deck, bool enabled) = 0;
    // The disable control applies (a layout is loaded and the controller allows it).
    virtual bool CanDisable() = 0;

protected:
    ~ICrossfaderHost() = default;
};

class CCrossfader : public CUserIOMessageReceiver, public CUserOutputController {
public:
    enum Mode { kDisabled = 0, kPower = 1, kCut = 2 };
    // The decks fader start may act on.
    static constexpr int kFaderStartDecks = 4;

    // `main`: the crossfader bound to the main crossfader control, the only one that takes reverse and
    // disable.
    explicit CCrossfader(bool main = true);
    // Leaves every event and output it bound and turns fader start off; the faders stay alive.
    ~CCrossfader() override;
    CCrossfader(const CCrossfader&) = delete;
    CCrossfader& operator=(const CCrossfader&) = delete;

    void SetHost(ICrossfaderHost* host);
    void SetName(const char16_t* name);
    bool IsMain() const { return m_main; }

    // Moves the fader to `side` (0 or 1), off the other side, and sets it to that side's gain.
    void AssignFader(CFader* fader, int side);
    void RemoveFader(CFader* fader);
    // Returns: 0, 1, or -1 when the fader is on neither side.
    int GetFaderSide(CFader* fader);
    void SetReverseSuppressed(bool suppressed);
    // Thread: main. Stores both flags; when enabled with `applyToAssignedFaders`, the stored fader-start
    // switches of decks 0 and 1 are applied first. Enabled, the crossfader takes kFaderStartEnable for
    // every deck of its deck set; disabled, it leaves it.
    void SetFaderStart(bool enabled, bool applyToAssignedFaders);
    void Recompute();

    // Thread: main. Binds the position control at (deck, deck set; -1 = every deck) and applies its
    // stored value. For kCrossfader also binds reverse, disable, curve function and curve power,
    // publishes reverse, disable and curve power, and applies the stored reverse and disable.
    void BindPositionEvent(int event, int deck, int deckSet);
    // Thread: main. Binds the curve control, applies its stored value and publishes it for every deck.
    void BindCurveEvent(int event, int deck, int deckSet);
    int GetPositionEvent() const { return m_positionEvent.load(std::memory_order_relaxed); }
    int GetCurveEvent() const { return m_curveEvent.load(std::memory_order_relaxed); }

    // Every bound control; handled in every case.
    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    char16_t* GetPersistKey(int outputId, int deck, int property, int* persist) override;
    bool IsFloatOutput(int outputId) override;
    float GetDefaultValue(int outputId) override;

    // Control handlers; each ends with a recompute except the fader-start switch.
    void HandlePosition(float position);
    // Curve control: cut width from 1.0 (soft, at 0) down to 0.0012 (sharp, at 1).
    void HandleCurve(float value);
    // Curve power control: exponent from 3.3333 (at 0) down to 0.1 (at 1).
    void HandleCurvePower(float value);
    void HandleCurveFunction(int mode);
    void HandleDisable(bool disabled);
    // An absolute message sets reversed to `value`; any other toggles it.
    void HandleReverse(bool value, bool absolute);
    // Fader start on or off for the side of `deck` (0 or 1); only while fader start is enabled.
    void HandleFaderStartEnable(int deck, bool enabled);

    // Published outputs.
    enum class Output { kCurve, kCurvePower, kDisable, kReverse };
    float GetCurveOutput();
    float GetCurvePowerOutput();
    bool GetDisabledOutput();
    bool GetReversedOutput();
    // The value of an output as published: a float for the curve and the curve power, 0 or 1 otherwise.
    float GetOutputValue(Output output);
    // Returns: true and the preference key of an output with its persist flag (0: never stored), or
    // false for an output that has none (the curve of a crossfader other than the main one).
    bool GetPersistKey(Output output, const char16_t** key, int* persist) const;
    static bool IsFloatOutput(Output output) { return output == Output::kCurve || output == Output::kCurvePower; }
    static float GetDefaultValue(Output output) { return IsFloatOutput(output) ? 0.5f : 0.0f; }

    // For the tests and the meters.
    float GetSideGain(int side);
    float GetPosition();

private:
    // Returns: false when `outputId` is none of the published outputs.
    bool OutputFor(int outputId, Output* output) const;
    void UnbindPositionEvent();
    void UnbindCurveEvent();
    void RecomputeLocked();
    void RemoveLocked(CFader* fader);
    bool IsReversedLocked() const { return m_reversed && !m_reverseSuppressed; }

    CLock m_lock;
    ICrossfaderHost* m_host = nullptr;
    const bool m_main;
    std::vector<CFader*> m_sides[2];
    float m_position = 0.5f;
    float m_previousPosition = 0.5f;
    float m_cutWidth = 0.5f;
    float m_exponent = 0.5f;
    bool m_reverseSuppressed = false;
    bool m_reversed = false;
    bool m_faderStartEnabled = false;
    bool m_faderStartOnAssigned = false;
    bool m_faderStartSide[2] = {false, false};
    float m_sideGain[2] = {1.0f, 1.0f};
    char16_t* m_name = nullptr;
    bool m_warned = false;
    int64_t m_lastWarningMs = 0;
    int m_mode = kCut;

    // Bus bindings (-1: none), written on the main thread only while nothing is registered for them.
    std::atomic<int> m_positionEvent{-1};
    std::atomic<int> m_curveEvent{-1};
    int m_positionDeck = -1;
    int m_positionDeckSet = 0;
    bool m_mainControlsBound = false;
    int m_curveDeck = -1;
    int m_curveDeckSet = 0;
    bool m_faderStartBound = false;
    int m_faderStartDeckSet = 0;
};
