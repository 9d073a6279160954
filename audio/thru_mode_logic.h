#pragma once
// Whether a controller's thru mode is on: it is when the logic is enabled and every one of the four
// channels is in state 2 or above. Each change is announced to the effects units (user-input event
// kThruMute, 127 or 0, which they take as their thru mute) and to the application
// (kChangePioneerThruMode, 1 or 0). A controller-specific part owns one and feeds it the channel states.
// Thread: main.

class CThruModeFXLogic {
public:
    static constexpr int kChannels = 4;
    static constexpr int kThruState = 2;  // channel states from here up allow thru

    CThruModeFXLogic() = default;
    virtual ~CThruModeFXLogic() = default;

    void SetEnabled(bool enabled);
    // Stores the state of channel 0..3 (other channels are ignored) and evaluates.
    void SetChannelState(int state, int channel);
    // Stores the state of channel 0..3 without evaluating.
    void StoreChannelState(int channel, int state);
    bool IsActive() const { return m_active; }
    // True when some channel is below the thru state.
    bool AnyChannelBelowThru() const;

    // Announcements that leave the state alone.
    void ForceOn();
    void ForceOff();
    void SendThruMute(bool on);
    void SendThruMode(bool on);

private:
    void Evaluate();

    bool m_enabled = false;
    bool m_active = false;
    bool m_previous = false;
    int m_channelState[kChannels] = {4, 4, 4, 4};
};
