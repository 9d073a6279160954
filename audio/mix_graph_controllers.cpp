/*
 * Connects the nodes of a built mixing graph to user-input events, walking from the monitor
 * crossfader through the channels to the main crossfader and the monitor mix. Nodes of a deck
 * strip are bound with their deck index, nodes that serve the whole mix with -1. Each Build
 * creates new nodes, so the binding has to be repeated after it.
 */
#include "audio/mix_graph_controllers.h"

#include "bus/userio_manager.h"
#include "audio/crossfader.h"
#include "audio/eq_component.h"
#include "audio/fader.h"
#include "audio/filter_component.h"
#include "audio/mixer.h"

void BindMixGraphEvents(CMixGraph& graph, ControllerMode controllerMode)
{
    if (!graph.IsBuilt())
        return;
    const int decks = graph.GetDeckCount();
    if (CCrossfader* monitor = graph.GetMonitorCrossfader())
        monitor->BindPositionEvent(kMonitorCrossfader, -1, kDefaultDecks);
    for (int index = 0; index < graph.GetChannelCount(); ++index) {
        const CMixGraph::Channel& channel = graph.GetChannel(index);
        // Channels below the deck count are decks; the one that may follow is the aux.
        if (index < decks) {
            channel.trim->BindValueEvent(kTrim, index, kDefaultDecks);
            channel.eq->BindEvents(kDeckEQLo, kDeckEQMid, kDeckEQHi, index, kDefaultDecks);
            if (auto* filter = static_cast<CFilterComponent*>(channel.filter))
                filter->BindEvents(kDeckFilter, kDeckFilterActive, kDeckFilterFrequency, kDeckFilterActiveRel,
                                   kDeckFilterFrequencyRel, index, kDefaultDecks);
            // The line fader is checked because a strip can be built without one.
            if (channel.lineFader && index < 4) {
                channel.lineFader->BindValueEvent(kUpfader, index, kDefaultDecks);
                channel.lineFader->BindCurveEvent(kUpfaderCurve, index, kDefaultDecks);
            }
        } else {
            // The aux strip is built for deck 0; its line fader is not bound.
            channel.trim->SetDefaultValue(0.5f);
            channel.trim->SetPersistKey(u"Audio_Aux_Gain");
            channel.trim->BindValueEvent(kAuxTrim, 0, kDefaultDecks);
            channel.eq->BindEvents(kAuxEQLo, kAuxEQMid, kAuxEQHi, 0, kDefaultDecks);
        }
    }
    if (CCrossfader* crossfader = graph.GetMainCrossfader()) {
        crossfader->BindPositionEvent(kCrossfader, -1, kDefaultDecks);
        crossfader->BindCurveEvent(kCrossfaderCurve, -1, kDefaultDecks);
        // Replaces the setting made by Build, which passes false as the second argument; only
        // these three controller modes turn it to true.
        crossfader->SetFaderStart(true, controllerMode == ControllerMode::kNumarkNS7 ||
                                            controllerMode == ControllerMode::kDDJS1 ||
                                            controllerMode == ControllerMode::kNS6);
    }
    // Null when the graph's shape has no monitor mix; the cue events then stay unbound.
    if (CMixer* monitorMix = graph.GetMonitorMix()) {
        monitorMix->BindPositionEvent(kCueMixCrossfader, -1, kDefaultDecks);
        monitorMix->BindRelativeEvent(kCueMixCrossfaderRelative, -1, kDefaultDecks);
        monitorMix->BindSplitEvent(kSplitCue, -1, kDefaultDecks);
        monitorMix->BindSoloEvent(kMonitorMasterOverride, -1, kDefaultDecks);
    }
}
