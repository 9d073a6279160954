#pragma once
// The user-input bindings of a built mixing graph's nodes. The controls layer owns the
// supported-controller table and installs its rows in the native mixer (CNativeMixer::SetControllerTable).

#include "audio/mix_graph.h"
#include "audio/native_mixer.h"

// Thread: main, with the stream closed. Binds the nodes of a built graph to their user-input events:
// trim, EQ, filter and line fader of each deck strip on that deck; the aux strip's trim
// ("Audio_Aux_Gain", default 0.5) and EQ on the aux events (its line fader stays unbound); the main
// crossfader's position and curve and its fader start (applied to the assigned faders in controller
// modes 3, 7 and 8); the monitor crossfader; the monitor mix's position, relative, split and solo
// events. The nodes leave their events when the graph is torn down.
void BindMixGraphEvents(CMixGraph& graph, ControllerMode controllerMode);
