#pragma once
// CUserIOSlicerControl: the slicer buttons of a controller or the screen mapped onto one deck's
// slicer (part of the deck's playback engine): the eight slice pads, the quantisation (3, 6, 12 or
// 24 steps of a slice), the domain size (the beats cut into slices), the looped and follow options
// and the slicer button that switches the deck's slicer on and off; it publishes which slice plays
// and the current settings. Each deck owns one. It keeps no
// state of its own: everything lives in the deck's slicer.
//
// Thread: Handle runs on the sender's thread (main or MIDI), GetOutput on the main thread; the slicer
// takes its settings through atomics.

#include "bus/user_output.h"
#include "deck/deck_component.h"

class CSlicer;

class CUserIOSlicerControl : public CUserOutputController, public CDeckUserIOReceiver {
public:
    // Registers the slicer events and outputs of deck `deckIndex` of `deckSet`.
    CUserIOSlicerControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider);
    ~CUserIOSlicerControl() override;
    CUserIOSlicerControl(const CUserIOSlicerControl&) = delete;
    CUserIOSlicerControl& operator=(const CUserIOSlicerControl&) = delete;

    // Never consumes an event.
    bool Handle(int event, UserIO_MessageData* record) override { return HandleEvent(event, record); }
    bool HandleEvent(int event, UserIO_MessageData* record);
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;
    bool IsFloatOutput(int outputId) override;

    // The quantisation a knob at `value` asks for: 3, 6, 12 or 24.
    static int QuantisationOfKnob(float value);
    // The domain size in beats a knob at `value` asks for: 2 to 128.
    static int DomainOfKnob(float value);

private:
    CSlicer* GetSlicer(int deck) const;
};
