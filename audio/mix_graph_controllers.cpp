#include "audio/mix_graph_controllers.h"

#include "app/bus/userio_manager.h"
#include "audio/crossfader.h"
#include "audio/eq_component.h"
#include "audio/fader.h"
#include "audio/filter_component.h"
#include "audio/mixer.h"

namespace {

constexpr int kApi = CAudioStream::kHostApiDefault;

}  // namespace

// Mode message, USB vendor and product ids, label, host API, the text searched in device names, deck
// count, whether the program mixes, aux channel, keep cue gain, monitor mix.
const AudioControllerRow kControllerAudioRows[kControllerAudioRowCount] = {
    {kTyphoonMode, 0x1AA1, 0x0121, nullptr, kApi, "TYPHOON", 2, true, true, true, true},
    {849, 0x15E4, 0x0077, nullptr, kApi, "MixTrack Pro", 2, true, true, true, true},
    {851, 0x15E4, 0x0042, nullptr, kApi, "MixDeck Express", 2, false, true, true, true},
    {852, 0x15E4, 0x0040, nullptr, kApi, "MixDeck ASIO Driver", 2, false, true, true, true},
    {kVCI100MK2Mode, 0x1AA1, 0x0220, nullptr, kApi, "VCI-100MKII", 2, true, true, true, true},
    {854, 0x15E4, 0x0047, nullptr, kApi, "N4", 2, true, false, true, false},
    {kDDJErgoMode, 0x08E4, 0x0161, nullptr, kApi, "Pioneer DDJ ASIO", 2, true, true, true, true},
    {855, 0x1AA1, 0x0231, nullptr, kApi, "VCI-400", 2, true, false, false, true},
    {kReloopTM4Mode, 0x200C, 0x102F, nullptr, kApi, "Reloop ASIO", 2, true, false, false, true},
    {kReloopTM2Mode, 0x26AD, 0x629C, nullptr, kApi, "Reloop ASIO", 2, true, false, false, true},
    {kDenonDJMC2000Mode, 0x154E, 0x5019, nullptr, kApi, "DENON DJ ASIO for DJ Controller", 2, true, false, true,
     true},
    {kMixTrackProMK2Mode, 0x15E4, 0x004B, nullptr, kApi, "MixTrack Pro II", 2, true, false, true, true},
    {kMixDeckQuadMode, 0x15E4, 0x0043, nullptr, kApi, "MixDeck ASIO Driver", 2, false, true, false, true},
    {kDDJWeGoMode, 0x08E4, 0x016F, nullptr, kApi, "Pioneer DDJ_WeGO ASIO", 2, true, false, false, true},
    {863, 0x154E, 0x5021, nullptr, kApi, "DENON DJ ASIO for DJ Controller", 2, true, false, false, false},
    {kPioneerDDJSBMode, 0x08E4, 0x0190, nullptr, kApi, "Pioneer DDJ_SB ASIO", 2, true, false, false, true},
    {kReloopTM8Mode, 0x26AD, 0x6DF4, nullptr, kApi, "Reloop ASIO", 2, true, false, false, true},
    {kNumarkMixTrackEdgeMode, 0x15E4, 0x002A, nullptr, kApi, "", 2, true, false, false, true},
    {850, 0x15E4, 0x004C, nullptr, kApi, "", 4, true, false, true, true},
    {kReloopBeatMix2Mode, 0x26AD, 0x726F, nullptr, kApi, "Reloop ASIO", 2, true, false, false, true},
    {kReloopBeatMix4Mode, 0x26AD, 0x7270, nullptr, kApi, "Reloop ASIO", 4, true, false, false, true},
};

void BindMixGraphEvents(CMixGraph& graph, int controllerMode)
{
    if (!graph.IsBuilt())
        return;
    const int decks = graph.GetDeckCount();
    if (CCrossfader* monitor = graph.GetMonitorCrossfader())
        monitor->BindPositionEvent(kMonitorCrossfader, -1, kDefaultDecks);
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
    if (CCrossfader* crossfader = graph.GetMainCrossfader()) {
        crossfader->BindPositionEvent(kCrossfader, -1, kDefaultDecks);
        crossfader->BindCurveEvent(kCrossfaderCurve, -1, kDefaultDecks);
        crossfader->SetFaderStart(true, controllerMode == 3 || controllerMode == 7 || controllerMode == 8);
    }
    if (CMixer* monitorMix = graph.GetMonitorMix()) {
        monitorMix->BindPositionEvent(kCueMixCrossfader, -1, kDefaultDecks);
        monitorMix->BindRelativeEvent(kCueMixCrossfaderRelative, -1, kDefaultDecks);
        monitorMix->BindSplitEvent(kSplitCue, -1, kDefaultDecks);
        monitorMix->BindSoloEvent(kMonitorMasterOverride, -1, kDefaultDecks);
    }
}
