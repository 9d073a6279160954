#pragma once
// CUserIOToggleControl: turns a momentary button into an on/off switch. Each press flips the stored
// state, a release leaves it. The owner embeds it by value and may write the state directly (to force
// it off).
// Thread: the owner's (not shared).

class UserIO_MessageData;

class CUserIOToggleControl {
public:
    CUserIOToggleControl() = default;
    virtual ~CUserIOToggleControl() = default;

    // Flips the state when the message is a press (a null message changes nothing). Returns: the state.
    bool Toggle(const UserIO_MessageData* record);

    bool GetState() const { return m_state; }
    void SetState(bool on) { m_state = on; }

private:
    bool m_state = false;
};
