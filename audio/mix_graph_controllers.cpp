#include "audio/mix_graph_controllers.h"

#include "app/bus/message_dispatcher.h"
#include "app/bus/userio_manager.h"
#include "audio/audio_hooks.h"
#include "audio/crossfader.h"
#include "audio/eq_component.h"
#include "audio/fader.h"
#include "audio/filter_component.h"
#include "audio/mixer.h"

const ControllerAudioRow kControllerAudioRows[kControllerAudioRowCount] = {
    {kTyphoonMode, u"TYPHOON DJ-Controller", 2, true, true, true, true},
    {849, u"MixTrack Pro", 2, true, true, true, true},
    {851, u"MixDeck Express", 2, false, true, true, true},
    {852, u"Numark MIXDECK", 2, false, true, true, true},
    {kVCI100MK2Mode, u"VCI-100MKII DJ-Controller", 2, true, true, true, true},
    {854, u"N4", 2, true, false, true, false},
    {kDDJErgoMode, u"PIONEER DDJ-ERGO", 2, true, true, true, true},
    {855, u"Vestax VCI-400", 2, true, false, false, true},
    {kReloopTM4Mode, u"Terminal Mix 4", 2, true, false, false, true},
    {kReloopTM2Mode, u"Terminal Mix 2", 2, true, false, false, true},
    {kDenonDJMC2000Mode, u"MC2000", 2, true, false, true, true},
    {kMixTrackProMK2Mode, u"MixTrack Pro II", 2, true, false, true, true},
    {kMixDeckQuadMode, u"MIXDECK QUAD", 2, false, true, false, true},
    {kDDJWeGoMode, u"PIONEER DDJ-WeGO", 2, true, false, false, true},
    {863, u"MC6000MK2", 2, true, false, false, false},
    {kPioneerDDJSBMode, u"PIONEER DDJ-SB", 2, true, false, false, true},
    {kReloopTM8Mode, u"Terminal Mix 8", 2, true, false, false, true},
    {kNumarkMixTrackEdgeMode, u"Mixtrack Edge", 2, true, false, false, true},
    {850, u"MixTrack Quad", 4, true, false, true, true},
    {kReloopBeatMix2Mode, u"BeatMix2", 2, true, false, false, true},
    {kReloopBeatMix4Mode, u"BeatMix4", 4, true, false, false, true},
};

const ControllerAudioRow* FindControllerAudioRow(int modeMessage)
{
    for (const ControllerAudioRow& row : kControllerAudioRows)
        if (row.modeMessage == modeMessage)
            return &row;
    return nullptr;
}

MixGraphShape MixGraphShapeForController(const ControllerAudioRow* row, float masterGain, float cueGain)
{
    MixGraphShape shape;
    shape.masterGain = masterGain;
    shape.cueGain = cueGain;
    if (row) {
        shape.deckCount = row->deckCount;
        shape.auxCount = row->auxChannel ? 1 : 0;
        shape.programMixes = row->programMixes;
        shape.monitorMix = row->monitorMix;
    }
    return shape;
}

void BindMixGraphEvents(CMixGraph& graph)
{
    if (!graph.IsBuilt())
        return;
    const int decks = graph.GetDeckCount();
    for (int index = 0; index < graph.GetChannelCount(); ++index) {
        const CMixGraph::Channel& channel = graph.GetChannel(index);
        if (index < decks) {
            channel.trim->BindValueEvent(kTrim, index, kDefaultDecks);
            channel.eq->BindEvents(kDeckEQLo, kDeckEQMid, kDeckEQHi, index, kDefaultDecks);
            if (auto* filter = static_cast<CFilterComponent*>(channel.filter))
                filter->BindEvents(kDeckFilter, kDeckFilterActive, kDeckFilterFrequency, kDeckFilterActiveRel,
                                   kDeckFilterFrequencyRel, index, kDefaultDecks);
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
    graph.GetMonitorCrossfader()->BindPositionEvent(kMonitorCrossfader, -1, kDefaultDecks);
    CCrossfader* crossfader = graph.GetMainCrossfader();
    crossfader->BindPositionEvent(kCrossfader, -1, kDefaultDecks);
    crossfader->BindCurveEvent(kCrossfaderCurve, -1, kDefaultDecks);
    int mode = GetAudioControllerMode();
    bool applyToAssigned = mode == kNumarkNS7Mode - kConnectedMode || mode == kDDJS1Mode - kConnectedMode ||
                           mode == kNS6Mode - kConnectedMode;
    crossfader->SetFaderStart(true, applyToAssigned);
    if (CMixer* monitorMix = graph.GetMonitorMix()) {
        monitorMix->BindPositionEvent(kCueMixCrossfader, -1, kDefaultDecks);
        monitorMix->BindRelativeEvent(kCueMixCrossfaderRelative, -1, kDefaultDecks);
        monitorMix->BindSplitEvent(kSplitCue, -1, kDefaultDecks);
        monitorMix->BindSoloEvent(kMonitorMasterOverride, -1, kDefaultDecks);
    }
}

void BuildMixGraphForController(CMixGraph& graph, const ControllerAudioRow* row, float masterGain, float cueGain)
{
    graph.Build(MixGraphShapeForController(row, masterGain, cueGain));
    BindMixGraphEvents(graph);
    SendAppMessage(kNuvioFXConnected, 0, &graph);
}
