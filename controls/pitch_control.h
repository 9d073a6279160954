#pragma once
// CUserIOPitchControl: every pitch event of one player (a deck, or a sample-player slot) turned into
// changes of the player's velocity, and the pitch state published for views, lights and displays.
//
// A hardware or on-screen pitch slider maps to the pitch through two pitch windows: the absolute
// window in normal play and the synced window while the player's tempo is tied to sync. Both carry a
// soft takeover (pickup): after a layer switch on a four-deck controller, a reset or a sync change the
// deck keeps its pitch until the slider comes back within 0.0025 of it. The control also handles key
// lock (persisted per deck), quartz lock, the pitch range, key shift in semitone steps, pitch bend and
// pitch reset.
//
// Thread: HandleEvent runs on the sender's thread (main or MIDI), Receive on the thread that sends
// the application message, GetOutput on the main thread. The windows and counters are guarded by the
// control's own state lock, which is never held while a message goes out to other controls.

#include <cstdint>
#include <mutex>

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"

class CDeckManager;
class CTurntableDecoder;

class CUserIOPitchControl : public CUserOutputController, public CDeckUserIOReceiver, public CMessageReceiver {
public:
    // One window of the slider-to-pitch mapping. Values are pitch offsets (velocity - 1).
    struct PitchWindow {
        double low = -0.08;
        double high = 0.08;
        double centre = 0.0;
        double halfRange = 0.08;
        double position = 0.5;
        double held = 0.0;
        bool pickupPending = false;
        bool pickupArmed = false;

        // low + (high - low) x position, floored at -100.
        double Value() const;
        // Moves the window so that the slider, where it stands, shows `value`.
        void AnchorAt(double value);
        // The same, with `value` first kept below a non-zero `maximum` and above a non-zero `minimum`.
        void AnchorAt(double value, double minimum, double maximum);
        // The value, or the held value while the pickup is pending; a value within 0.0025 of the held
        // one ends the pickup.
        double PickupValue();
        // 0 unless the pickup is pending; -1 when the slider stands above the held pitch, +1 below.
        int PickupDirection() const;
        // Low and high at -h and +h around 0.
        void Centre(double halfRange);
    };

    // Registers the deck's pitch events, outputs and application messages.
    CUserIOPitchControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    // Unregisters everything; the first pitch control destroyed in a run reports whether key lock
    // was used.
    ~CUserIOPitchControl() override;
    CUserIOPitchControl(const CUserIOPitchControl&) = delete;
    CUserIOPitchControl& operator=(const CUserIOPitchControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    // Returns: true when the event was consumed.
    bool HandleEvent(int event, UserIO_MessageData* record);
    bool Receive(int message, intptr_t value, void* sender) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    // "Playback_Keylock_<deck from 1>" for key lock of a deck (persist 1); null otherwise.
    char16_t* GetPersistKey(int outputId, int deck, int property, int* persist) override;

    // 8 % -> 16 % -> 50 % -> 8 %; a range without a successor (a controller's own default) goes to 8 %.
    void CyclePitchRange();
    double GetWindowVelocity();
    double GetWindowPitch();
    double GetPickupVelocity();
    // The absolute window's pickup direction while it is the active window, else 0.
    int GetPickupDirection();

    // For views and tests. Thread: any (takes the state lock).
    PitchWindow GetAbsoluteWindow();
    PitchWindow GetSyncedWindow();
    int GetKeyShift();
    int GetShiftCount();

    // Whether any deck switched key lock on in this run; whether the run's report went out.
    static bool WasKeylockUsed();
    static void ResetSessionFlagsForTesting();

private:
    // Messages to send once the state lock is released.
    struct Outgoing {
        bool syncTempo = false;
        double tempo = 0.0;
        bool partner = false;
        int partnerDeck = -1;
        float partnerValue = 0.0f;
        bool resetCueMode = false;
    };

    // All below run with the state lock held.
    bool IsTempoFollowing(CTurntableDecoder* decoder) const;
    bool HasFollowedTempo(CTurntableDecoder* decoder) const;
    bool IsRelativePitch(CTurntableDecoder* decoder) const;
    PitchWindow& GetActiveWindow(CTurntableDecoder* decoder);
    double WindowValue(CTurntableDecoder* decoder);
    double SnappedPickupVelocity(CTurntableDecoder* decoder);
    void LeaveQuartz(CTurntableDecoder* decoder);
    void ApplyVelocity(CTurntableDecoder* decoder, Outgoing& out);
    void ApplySyncTempo(CTurntableDecoder* decoder, double velocity, Outgoing& out);
    void OnSyncTempoChanged(CTurntableDecoder* decoder, double tempo);
    bool AbsoluteSlider(const UserIO_MessageData* record, CTurntableDecoder* decoder, bool sendPartner, Outgoing& out);
    void Reposition(double position, Outgoing& out);
    bool PartnerSlider(const UserIO_MessageData* record, CTurntableDecoder* decoder, Outgoing& out);
    void RelativeStep(int event, const UserIO_MessageData* record, CTurntableDecoder* decoder, Outgoing& out);
    void KeyShift(int event, bool pressed, CTurntableDecoder* decoder, Outgoing& out);
    void Reset(CTurntableDecoder* decoder);
    void CyclePitchRangeLocked();
    void Send(const Outgoing& out);
    CDeckManager* GetDeckManager() const;

    std::mutex m_stateLock;
    PitchWindow m_absolute;
    PitchWindow m_synced;
    int m_keyShift = 0;
    double m_appliedKeyOffset = 0.0;
    bool m_shiftUpHeld = false;
    bool m_shiftDownHeld = false;
    int m_shiftCount = 0;
    uint32_t m_lastStepTime;
    // The pitch text as last published; kept while the deck has no player.
    char16_t m_pitchText[256] = {};
};
