#pragma once
// What the effects units ask of the screen and the decks: the state of a few named buttons and knobs of
// the layout ("Effects Processor 1 On/Off", "Shift A Modifier", "Mic/Aux Button", the parameter knobs)
// and which deck a controller side shows. The GUI installs an implementation at start-up; until then
// (and in a process without a layout) there are no widgets and side 0 shows deck 1, side 1 deck 2.
// Thread: main (the thread delivering the units' messages).

class IFXWidgets {
public:
    // Returns: -1 when the layout has no button of that name, else 1 when it is on and 0 when off.
    virtual int GetButtonState(const char16_t* name) = 0;
    // Sets a button's on state; nothing when the button is missing.
    virtual void SetButtonState(const char16_t* name, bool on) = 0;
    // Disables or enables a button with the text it shows while disabled (null: none).
    virtual void SetButtonDisabled(const char16_t* name, bool disabled, const char16_t* disabledText) = 0;
    // Moves a knob to `value` of its range; nothing when the knob is missing.
    virtual void SetKnobValue(const char16_t* name, float value) = 0;
    // Returns: the deck (0..3) that controller side 0 or 1 shows under the current deck layer.
    virtual int GetActiveDeck(int side) = 0;

protected:
    ~IFXWidgets() = default;
};

// Null restores the default (no widgets).
void SetFXWidgets(IFXWidgets* widgets);
IFXWidgets* GetFXWidgets();
