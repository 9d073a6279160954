#pragma once
// The screen's adaptation to the connected hardware: when the controller mode changes, the USB buffer
// slider gets its five steps, set-up tabs appear or vanish, the platter pads and velocity sliders get
// their formats and ranges, the waveform displays their width and inset, scratch buttons are switched
// on for platter controllers, and for the table models the software mixer controls the hardware lacks
// are shown. A separate start-up step fills the microphone and auxiliary routing menus. Widgets are
// found by name; a missing one is skipped and the other steps still run.
// Thread: main.

// Fills "Mic Routing Menu" and "Aux Routing Menu" and sets the first program modes (once at start).
void InitialiseRoutingMenus();
// Empties the named menu and gives it "Mix" (ticked), "X-F A", "X-F B", "Mute", one tick at a time.
void FillRoutingMenu(const char16_t* name);
// The set-up for a controller mode message: a model with a set-up of its own, any supported-controller
// row's mode, or kDisconnectedMode. The layout manager calls it once per change of mode.
void SetUpGUIForController(int modeMessage);

void SetUpGUIForVCI300();
void SetUpGUIForNS7();
void SetUpGUIForHCX();
void SetUpGUIForNK14();
void SetUpGUIForXoneDX();
void SetUpGUIForDDJS1();
void SetUpGUIForTwitch();
// Every time the NS6 is announced (its decks' set-up tabs are shown by the layout manager).
void SetUpGUIForNS6();
// `modeMessage`: the row's mode message (its screen switches are sent in order).
void SetUpGUIForTableController(int modeMessage);
void SetUpGUIForNoController();

// The buffer sizes the USB buffer slider snaps to, at positions 0, 0.25, 0.5, 0.75 and 1.
inline constexpr int kUSBBufferSizes[5] = {64, 128, 256, 512, 1024};
