#pragma once
// CSlipModeLogic: slip mode's shadow play position. While slip is on the shadow runs on as if the
// song simply kept playing; scratching, playing in reverse, holding a loop or a hot-cue preview
// detach playback from it, and when the last of them ends playback rejoins the shadow, so the song
// continues in time.
//
// Thread: audio only, inside the decoder's render (under its audio lock). The controls reach it
// through the decoder's requests, which the render hands over at the start of a block; the decoder
// publishes what the controls read (on, detached).

class CSlipModeLogic {
public:
    // What the render tells slip mode about its decoder at a block boundary.
    struct Inputs {
        double position = 0.0;  // seconds
        bool reverse = false;   // the reverse-play flag
        bool censor = false;
        bool loopRoll = false;
        bool loopEngaged = false;
        double loopStartMs = -1.0, loopEndMs = -1.0;
        bool platterHeld = false;
        bool playRequested = false;
        double velocity = 1.0;
    };

    bool IsActive() const { return m_active; }
    double GetShadowPosition() const { return m_slipStart + m_slipOffset; }
    // Whether playback has left the shadow by more than a millisecond.
    bool IsDetached(double position) const;

    void Start(const Inputs& in);
    void Stop();
    void Toggle(const Inputs& in);
    // A new song: off and on again.
    void Restart(const Inputs& in);
    // The shadow takes the play position (a position set that must not slip, a double, a sync jump).
    void Rebase(const Inputs& in);
    // Moves the shadow by a sync correction (seconds).
    void Shift(double seconds) { m_slipOffset += seconds; }

    // After each block: the shadow runs on by `speed` x `seconds` (the captured speed when one was
    // captured; reversed while censor plays backwards without the platter held).
    void Advance(double speed, double seconds, const Inputs& in);
    // Slip started inside the loop: the shadow loops with it.
    void WrapInLoop(double loopStart, double loopEnd);
    // Whether playback should rejoin the shadow now; latches the reasons that detach it.
    bool IsRejoinDue(const Inputs& in);
    // When a rejoin is due: `*position` becomes the shadow and the reasons are cleared. Returns: true then.
    bool RejoinIfDue(const Inputs& in, double* position);

    // The hot-cue preview and the transport.
    void OnPreviewPress(bool stopped, const Inputs& in);
    void OnPreviewRelease();
    void OnTransportStart();

private:
    void CaptureSpeed(const Inputs& in);
    static bool InLoop(const Inputs& in);

    double m_slipStart = 0.0;
    double m_slipOffset = 0.0;
    bool m_active = false;
    double m_capturedSpeed = 0.0;
    bool m_speedCaptured = false;
    bool m_reverseHeld = false, m_loopHeld = false, m_platterHeld = false;
    bool m_rejoinRequested = false;
    bool m_releasePending = false;
    bool m_startedInLoop = false;
    bool m_keepLoopHeld = false;
    bool m_previewFromStop = false;
    bool m_reverseAtStart = false;
    bool m_holding = false;
    bool m_rejoinDue = false;
    bool m_stoppedAtStart = false;
};
