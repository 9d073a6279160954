#pragma once
// What the MIDI layer asks of the layers above it: the on-screen platter controls' shared platter type
// (set by a mapping document, written back when a mapping is saved) and the way out to a controller:
// the application's hardware link, which hands packets to the MIDI device layer. The application
// installs one implementation at start-up (app/layer_hooks.cpp); tests install one fake. Without hooks
// installed, nothing is sent and the platter type stays unknown (-1).
// Thread: installed on the main thread before any MIDI manager exists; SendMIDIPackets is called on the
// housekeeping thread, the platter calls on the main thread.

#include "midi/midi_packet.h"

class CMIDIInputManager;

class CMIDIHooks {
public:
    virtual ~CMIDIHooks() = default;
    // The platter type of the on-screen platter controls: 0 "Denon DN-HC4500", 1 "Vestax VCI-100",
    // -1 none.
    virtual void SetPlatterType(int type) = 0;
    virtual int GetPlatterType() = 0;
    // Sends `count` packets, in order, to the MIDI destination `deviceId`. Returns: false when there
    // is no hardware link (the packets are dropped).
    virtual bool SendMIDIPackets(int deviceId, const MIDIPacketRecord* const* packets, int count) = 0;
    // Learn changed `changed`'s assignments: the learned mapping is saved as "AUTO_SAVE" (the MIDI
    // manager's AutoSave). Thread: main, with no table lock held.
    virtual void AutoSaveMapping(CMIDIInputManager* changed) = 0;
    // A controller's message reached a mapped control: what it changed is to be published (and its
    // lamps sent) at once, not only when the main thread's pace comes round. Thread: MIDI; never blocks.
    virtual void OnControllerInput() = 0;
    // A controller reported that its audio dropped out: the MIDI dropout lamp lights on the screen.
    // Thread: MIDI; never blocks.
    virtual void OnControllerDropout() = 0;
};

// Installs `hooks` (kept alive by the caller); null removes them.
void SetMIDIHooks(CMIDIHooks* hooks);
// Returns: the installed hooks, or null.
CMIDIHooks* GetMIDIHooks();
