#pragma once
// What the performance controllers ask of the layers above them: the layout manager's controller
// mode and named buttons, the keyboard's Shift key, the library's alphabet jump and the usage
// analytics. Those layers sit above the controllers, so the application installs one CControlsHooks
// implementation at start-up. Before that, and in tests that install none, every question gets the
// answer "nothing there": no controller mode (kNone), no button, Shift up, no alphabet jump, no analytics.
// Thread: installed on the main thread before the deck manager exists; called from the thread that
// delivers the event (main or MIDI), so an implementation reads what it answers without blocking long.

#include "bus/controller_mode.h"

// The library's jump through the track list by the first letter, driven by a touch strip.
class CAlphabetJump {
public:
    virtual ~CAlphabetJump() = default;
    // The strip's position 0..1.
    virtual void SetStripValue(float value) = 0;
    virtual bool IsEngaged() = 0;
    // Moves the library's selection for the strip's position. Returns: true when it moved.
    virtual bool Update(int deck, int deckSet) = 0;
};

class CControlsHooks {
public:
    virtual ~CControlsHooks() = default;

    // A layout button's state. Returns: false when the layout has no such button (`on` unchanged).
    virtual bool GetButtonState(const char16_t* /*name*/, bool* /*on*/) { return false; }
    // Whether the computer keyboard's Shift key is down.
    virtual bool IsShiftKeyDown() { return false; }
    // A new alphabet jump of the library (the caller owns it), or null when the library has none.
    virtual CAlphabetJump* CreateAlphabetJump() { return nullptr; }
    virtual void SendAnalyticsEvent(const char* /*category*/, const char* /*action*/, const char* /*label*/,
                                    int /*value*/)
    {
    }
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetControlsHooks(CControlsHooks* hooks);
CControlsHooks& GetControlsHooks();
