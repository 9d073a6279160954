#pragma once
// The mixing graph per supported controller: the fields of each controller model that shape the audio
// engine's graph (deck count, whether the program mixes or the interface mixes each deck in hardware,
// the aux input, whether the cue gain is kept at connect, the cue/master monitor blend), the shape each
// row builds, and the user-input bindings of the built graph's nodes.
//
// Thread: main, with the stream closed (like CMixGraph::Build).

#include "audio/mix_graph.h"

struct ControllerAudioRow {
    int modeMessage;        // the application message announcing the model
    const char16_t* name;   // the model name
    int deckCount;          // 2 or 4
    bool programMixes;      // false: the interface mixes and takes each deck separately
    bool auxChannel;        // the interface has an aux (line) input with a channel strip
    bool keepCueGain;       // false: the cue gain goes back to 0.5 at connect
    bool monitorMix;        // the cue output blends cue and master
};

inline constexpr int kControllerAudioRowCount = 21;
// In the order of the supported-controller table.
extern const ControllerAudioRow kControllerAudioRows[kControllerAudioRowCount];

// Returns: the row of a mode message, or null for a message that is no supported model's.
const ControllerAudioRow* FindControllerAudioRow(int modeMessage);

// Returns: the graph shape of a row; a null row gives the shape without a controller (4 decks, no aux,
// the program mixing, the monitor mix).
MixGraphShape MixGraphShapeForController(const ControllerAudioRow* row, float masterGain, float cueGain);

// Binds the nodes of a built graph to their user-input events: trim, EQ, filter and line fader of each
// deck strip on that deck; the aux strip's trim ("Audio_Aux_Gain", default 0.5) and EQ on the aux
// events (its line fader stays unbound); the main crossfader's position and curve and its fader start
// (applied to the assigned faders in controller modes 3, 7 and 8); the monitor crossfader; the monitor
// mix's position, relative, split and solo events with its persist key "Audio_Cue_Mix". The nodes leave
// their events when the graph is torn down.
void BindMixGraphEvents(CMixGraph& graph);

// Builds the graph of a row (null: no controller), binds its events and sends kNuvioFXConnected so the
// FX units build their effect map.
void BuildMixGraphForController(CMixGraph& graph, const ControllerAudioRow* row, float masterGain, float cueGain);
