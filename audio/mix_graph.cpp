/*
 * Builds the node graph that mixes the decks, aux and sample player, and takes it apart again
 * while keeping filter and EQ states for the next one. Audio enters at the decoder, line and
 * sample inputs and runs through one strip per channel into the master mixer and master chain;
 * sends tap it on the way for the cue mixer and the recorder. Two further chains take decks 0 and
 * 1 directly from their decoder inputs. Build makes nodes in dependency order, and TearDown frees
 * the sends and inputs, which several chains use, once and after those chains.
 */
#include "audio/mix_graph.h"

#include <cmath>

#include "audio/crossfader.h"
#include "audio/ducking_fader.h"
#include "audio/eq_component.h"
#include "audio/fader.h"
#include "audio/filter_component.h"
#include "audio/fx_output_controller.h"
#include "audio/graph/signal_chain.h"
#include "audio/limiter.h"
#include "audio/mixer.h"
#include "audio/record_send.h"
#include "audio/send.h"
#include "audio/sources.h"

CMixGraph::~CMixGraph() { TearDown(); }

float CMixGraph::HeadroomGain(int deckCount, bool separateDeck)
{
    // The exponent in single precision, the power in double precision.
    float exponent = separateDeck ? -kHeadroomDB / 6.0f : -kHeadroomDB / 6.0f - static_cast<float>(deckCount) * 0.5f;
    // Four decks in the program's mix give 2.5/6 - 2 = -1.583, a gain of about 0.334; two decks
    // give -0.583, about 0.667. A separate deck gives 0.417, about 1.335. Each further deck lowers
    // the mix gain by a factor of sqrt(2).
    return static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
}

void CMixGraph::AddHeadroomFader(CFader* fader, bool separateDeck) const
{
    if (fader)
        fader->SetValue(HeadroomGain(m_shape.deckCount, separateDeck));
}

CFader* CMixGraph::NewHeadroomFader(bool separateDeck)
{
    // The value is computed once, here, so the deck count in m_shape must already be limited to
    // its final range. The fader belongs to the chain the caller adds it to.
    auto* fader = new CFader(-1);
    AddHeadroomFader(fader, separateDeck);
    return fader;
}

CSignalChain* CMixGraph::BuildSamplePlayerChain()
{
    auto* chain = new CSignalChain;
    // The sample-player mixers of the graph all read the one m_samplePlayerInput, which must exist
    // before this runs.
    chain->SetSource(new CSamplePlayerMixer(CSamplePlayerMixer::kMasterOutput, false, m_samplePlayerInput));
    chain->AddComponent(NewHeadroomFader(false));
    return chain;
}

void CMixGraph::AttachSamplePlayerMixer(CSamplePlayerMixer* mixer, CSignalChain* chain)
{
    // Insertion at the head lets Build attach the samples after a chain is complete and still have
    // them pass its first fader. The mixer's ownership ends here either way: the chain takes it or
    // it is deleted.
    if (!chain || !chain->AddComponentAtHead(mixer))
        delete mixer;
}

CSignalChain* CMixGraph::BuildChannelStrip(int index, CAudioProcessingComponent* source, bool withLineFader,
                                           bool withCrossfader, bool withDucking, bool withFX, bool withFilter)
{
    // The reference holds because Build sizes m_channels before the first strip and does not grow
    // it afterwards; a reallocation in between would leave it dangling.
    Channel& channel = m_channels[static_cast<size_t>(index)];
    auto* strip = new CSignalChain;
    strip->SetSource(source);

    channel.trim = new CFader(-1);
    channel.trim->SetCurve(2);
    channel.trim->SetScale(2.0);
    channel.trim->SetValue(1.0f);
    if (index >= m_shape.deckCount)
        channel.trim->SetDefaultValue(0.5f);
    strip->AddComponent(channel.trim);

    channel.eq = new CEQComponent;
    strip->AddComponent(channel.eq);

    channel.cueSend = new CSend;
    if (index == m_shape.deckCount)
        channel.cueSend->SetName(u"Cue Aux");
    else if (index == m_shape.deckCount + 1)
        channel.cueSend->SetName(u"Cue Mic");
    channel.cueSend->SetBypass(true);
    // The cue mixer takes the send itself unless the crossfader branch below replaces this with a
    // chain around it.
    channel.cueFeed = channel.cueSend;

    if (withFilter) {
        channel.filter = new CFilterComponent;
        strip->AddComponent(channel.filter);
    }
    // The effects units sit here only when the program mixes; otherwise BuildDeckChain makes them,
    // so a deck has one set of units per graph, never two.
    if (withFX) {
        for (int unit = 0; unit < kFXUnitsPerDeck; ++unit) {
            channel.fx[unit] = new CFXProcessorOutputController(index, unit, 0);
            channel.fx[unit]->SetSampleRate(m_shape.sampleRate);
            channel.fx[unit]->SetDeckIndex(index);
            channel.fx[unit]->SetBPMDeck(index);
            strip->AddComponent(channel.fx[unit]);
        }
    }
    strip->AddComponent(channel.cueSend);
    // The channel's take is what its cue carries: after trim, EQ, filter and FX (and the samples routed
    // to the deck), before the line fader, the crossfader and the mix's headroom, so it holds the
    // channel alone at its own level whether or not it is faded into the mix.
    const int recordSource = RecordSourceOfChannel(index, m_shape.deckCount);
    if (recordSource >= 0) {
        channel.recordTap = new CRecordSend(recordSource);
        m_recordTaps.push_back(channel.recordTap);
        strip->AddComponent(channel.recordTap);
    }
    if (withLineFader) {
        channel.lineFader = new CFader(-1);
        channel.lineFader->SetFollowsDisconnect(true);
        channel.lineFader->SetCurve(3);
        strip->AddComponent(channel.lineFader);
    }
    // Build assigns the deck strips' faders to the main crossfader; the aux strip gets this fader
    // too, but it is assigned to none.
    channel.crossfaderGain = new CFader(index);
    strip->AddComponent(channel.crossfaderGain);
    // The cue send taps the strip ahead of the headroom and crossfader stages, so the cue path
    // needs its own copies of both. They follow the monitor crossfader and leave the main mix
    // alone.
    if (withCrossfader) {
        channel.headroom = NewHeadroomFader(false);
        strip->AddComponent(channel.headroom);
        channel.cueHeadroom = NewHeadroomFader(false);
        channel.monitorSide = new CFader(-1);
        // The low bit picks the side: decks 0 and 2 go to side 0, decks 1 and 3 to side 1. The
        // monitor crossfader must exist by now.
        m_monitorCrossfader->AssignFader(channel.monitorSide, index & 1);
        auto* cueFeed = new CSignalChain;
        // A chain does not delete a send used as its source, so this send stays with the channel
        // and TearDown deletes it separately.
        cueFeed->SetSource(channel.cueSend);
        cueFeed->AddComponent(channel.cueHeadroom);
        cueFeed->AddComponent(channel.monitorSide);
        channel.cueFeed = cueFeed;
    }
    // Ducking comes last, after the cue send and the record tap, so it lowers the channel in the
    // mix but not in the headphones or in its take.
    if (withDucking) {
        channel.ducking = new CDuckingFader;
        channel.ducking->SetDuckGain(kDuckGain);
        strip->AddComponent(channel.ducking);
    }
    channel.strip = strip;
    return strip;
}

CSignalChain* CMixGraph::BuildDeckChain(int deck)
{
    auto* chain = new CSignalChain;
    chain->SetSource(m_decoderInputs[static_cast<size_t>(deck)]);
    chain->AddComponent(NewHeadroomFader(true));
    // When the interface mixes, these chains are the ones rendered, so the effects units belong
    // here rather than in the strips.
    if (!m_shape.programMixes) {
        for (int unit = 0; unit < kFXUnitsPerDeck; ++unit) {
            auto* fx = new CFXProcessorOutputController(deck, unit, 0);
            fx->SetSampleRate(m_shape.sampleRate);
            fx->SetDeckIndex(deck);
            fx->SetBPMDeck(deck);
            m_deckChainFX[deck][unit] = fx;
            chain->AddComponent(fx);
        }
    }
    chain->AddComponent(new CAutoFader(-1));
    m_deckOutputGain[deck] = new CFader(-1);
    // The default master gain of 0.5 becomes 1.0 here.
    m_deckOutputGain[deck]->SetValue(m_shape.masterGain * 2.0f);
    chain->AddComponent(m_deckOutputGain[deck]);
    // The limiter goes in after the output gain so that whatever the gain raises above full scale
    // is still caught.
    m_deckLimiter[deck] = new CLimiter;
    chain->AddComponent(m_deckLimiter[deck]);
    return chain;
}

void CMixGraph::Build(const MixGraphShape& requested)
{
    // This must come before m_shape is overwritten: TearDown records the old graph's deck count
    // from it.
    TearDown();
    m_shape = requested;
    if (m_shape.sampleRate <= 0)
        m_shape.sampleRate = 44100;
    // At least two decks are needed because two separate-deck chains are built below from decoder
    // inputs 0 and 1. A request for 1 becomes 2, a request for 6 becomes 4.
    if (m_shape.deckCount < 2)
        m_shape.deckCount = 2;
    if (m_shape.deckCount > 4)
        m_shape.deckCount = 4;
    m_shape.auxCount = m_shape.auxCount > 0 ? 1 : 0;
    int channels = GetChannelCount();
    m_channels.assign(static_cast<size_t>(channels), Channel{});

    // Created ahead of the strips because BuildChannelStrip assigns each monitor-side fader to it.
    m_monitorCrossfader = new CCrossfader(false);
    m_monitorCrossfader->SetName(u"Crossfader");
    m_monitorCrossfader->SetFaderStart(false, false);

    for (int d = 0; d < m_shape.deckCount; ++d) {
        m_decoderInputs.push_back(new CDecoderInput(d));
        // Reader wake-ups of neighbouring decks alternate.
        m_decoderInputs.back()->SetWakeCountdown(2048 / ((d & 1) + 1));
    }
    for (int a = 0; a < m_shape.auxCount; ++a)
        m_lineInputs.push_back(new CInput);
    m_samplePlayerInput = new CSamplePlayerDecoderInput;
    m_samplePlayerInput->SetWakeCountdown(1024);

    for (int d = 0; d < m_shape.deckCount; ++d)
        BuildChannelStrip(d, m_decoderInputs[static_cast<size_t>(d)], true, true, true, m_shape.programMixes, true);
    // States return by channel index. Going from 2 decks to 4, channels 2 and 3 find no kept
    // filter state, since an aux strip has no filter, and start with defaults.
    for (size_t d = 0; d < m_keptFilters.size() && d < m_channels.size(); ++d)
        if (auto* filter = static_cast<CFilterComponent*>(m_channels[d].filter); filter && m_keptFilters[d])
            filter->RestoreState(*m_keptFilters[d]);
    m_keptFilters.clear();
    if (m_shape.auxCount == 1)
        BuildChannelStrip(m_shape.deckCount, m_lineInputs[0], true, true, false, false, false);
    // Each deck's EQ comes up as the DJ left that deck's, the aux channel's as the aux's.
    for (int k = 0; k < channels; ++k) {
        // With 4 decks and an aux before and 2 decks and an aux now, k = 2 is the aux and takes
        // kept entry 4. Without an old aux, entry 4 lies past the end of the list and is skipped.
        const int kept = k < m_shape.deckCount ? (k < m_keptDeckCount ? k : -1) : m_keptDeckCount;
        CEQComponent* eq = m_channels[static_cast<size_t>(k)].eq;
        if (eq && kept >= 0 && kept < static_cast<int>(m_keptEQs.size()) && m_keptEQs[static_cast<size_t>(kept)])
            eq->RestoreState(*m_keptEQs[static_cast<size_t>(kept)]);
    }
    m_keptEQs.clear();
    // Samples routed to a deck run through that deck's whole strip.
    for (int d = 0; d < m_shape.deckCount; ++d)
        AttachSamplePlayerMixer(new CSamplePlayerMixer(d, false, m_samplePlayerInput),
                                m_channels[static_cast<size_t>(d)].strip);

    m_mainCrossfader = new CCrossfader(true);
    m_mainCrossfader->SetName(u"Crossfader");
    m_mainCrossfader->SetFaderStart(true, false);
    for (int d = 0; d < m_shape.deckCount; ++d)
        m_mainCrossfader->AssignFader(m_channels[static_cast<size_t>(d)].crossfaderGain, d & 1);

    // With 4 decks there are 6 inputs: 0 to 3 for the decks, 4 for the aux and 5 for the samples.
    // Input 4 is left unset when there is no aux, so the samples keep their number.
    m_masterMixer = new CMixer(m_shape.deckCount + 2);
    for (int k = 0; k < channels; ++k)
        m_masterMixer->SetInput(m_channels[static_cast<size_t>(k)].strip, k);
    m_samplePlayerChain = BuildSamplePlayerChain();
    m_masterMixer->SetInput(m_samplePlayerChain, m_shape.deckCount + 1);

    m_masterToCue = new CSend;
    m_recordSend = new CSend;
    m_recordChain = new CSignalChain;
    m_recordChain->SetSource(m_recordSend);
    // The recorder's source 0: the master after its gain, before the master limiter.
    m_recordTap = new CRecordSend(0);
    // The strips have already added their taps, so the master's is inserted at the front to keep
    // it first.
    m_recordTaps.insert(m_recordTaps.begin(), m_recordTap);
    m_recordChain->AddComponent(m_recordTap);
    m_masterLimiter = new CLimiter;
    m_masterGain = new CFader(-1);
    m_masterGain->SetName(u"Master Gain");
    m_masterGain->SetCurve(2);
    m_masterGain->SetScale(1.0);
    m_masterGain->SetValue(m_shape.masterGain);
    m_masterChain = new CSignalChain;
    // The order sets what each tap hears: the cue blend gets the master before the master gain, so
    // that gain does not change the headphone level, while the recorder gets it after.
    m_masterChain->AddComponent(m_masterMixer);
    m_masterChain->AddComponent(m_masterToCue);
    m_masterChain->AddComponent(m_masterGain);
    m_masterChain->AddComponent(m_recordSend);
    m_masterChain->AddComponent(m_masterLimiter);

    m_cueMixer = new CMixer(channels);
    for (int k = 0; k < channels; ++k)
        m_cueMixer->SetInput(m_channels[static_cast<size_t>(k)].cueFeed, k);
    if (m_shape.monitorMix) {
        m_monitorMix = new CMixer(2);
        m_monitorMix->SetName(u"Monitor Mix");
        m_monitorMix->SetPersistKey(u"Audio_Cue_Mix");
        m_monitorMix->SetDefaultValue(0.0f);
        m_monitorMix->SetInput(m_cueMixer, 0);
        m_monitorMix->SetInput(m_masterToCue, 1);
    }
    m_headphoneFader = new CFader(-1);
    m_headphoneFader->SetName(u"Headphone Overdrive");
    m_headphoneFader->SetValue(m_shape.cueGain);
    m_cueChain = new CSignalChain;
    // Without a monitor mix the cue mixer heads the chain itself; with one, it is reached as the
    // monitor mix's input 0 and must not be added a second time.
    m_cueChain->AddComponent(m_monitorMix ? static_cast<CAudioProcessingComponent*>(m_monitorMix) : m_cueMixer);
    m_cueChain->AddComponent(m_headphoneFader);
    m_cueChain->AddComponent(new CLimiter);

    m_deckChains[0] = BuildDeckChain(0);
    m_deckChains[1] = BuildDeckChain(1);
    // The sample player's deck output and its master output join each separate deck.
    for (int side = 0; side < 2; ++side)
        AttachSamplePlayerMixer(new CSamplePlayerMixer(side, true, m_samplePlayerInput), m_deckChains[side]);
    m_built = true;
}

int CMixGraph::RecordSourceOfChannel(int index, int deckCount)
{
    if (index >= 0 && index < deckCount)
        return index < 4 ? 3 + index : -1;
    if (index == deckCount)
        return 1;
    if (index == deckCount + 1)
        return 2;
    return -1;
}

uint32_t CMixGraph::GetFedRecordSources() const
{
    if (!m_built || !m_shape.programMixes)
        return 0;
    uint32_t sources = 0;
    // Four decks without aux feed sources 0, 3, 4, 5 and 6, which gives 0x79; an aux adds bit 1
    // for 0x7B. The range check keeps the shift within 32 bits.
    for (const CRecordSend* tap : m_recordTaps)
        if (tap->GetSource() >= 0 && tap->GetSource() < 32)
            sources |= 1u << tap->GetSource();
    return sources;
}

void CMixGraph::SetSampleRate(int rate)
{
    if (rate <= 0)
        return;
    // Stored even with no graph built, but the next Build replaces it with the rate in its own
    // shape.
    m_shape.sampleRate = rate;
    if (!m_built)
        return;
    for (Channel& channel : m_channels)
        for (CFXProcessor* fx : channel.fx)
            if (fx)
                fx->SetSampleRate(rate);
    for (auto& units : m_deckChainFX)
        for (CFXProcessor* fx : units)
            if (fx)
                fx->SetSampleRate(rate);
}

void CMixGraph::TearDown()
{
    // A repeated call, such as Build after an explicit TearDown, must stop here, or it would
    // replace the kept states with empty lists.
    if (!m_built)
        return;
    m_built = false;
    // The next graph's filters start as the DJ left these: on or off, at their knob positions.
    m_keptFilters.clear();
    for (const Channel& channel : m_channels) {
        auto* filter = static_cast<CFilterComponent*>(channel.filter);
        m_keptFilters.push_back(filter ? std::optional(filter->GetState()) : std::nullopt);
    }
    m_keptEQs.clear();
    for (const Channel& channel : m_channels)
        m_keptEQs.push_back(channel.eq ? std::optional(channel.eq->GetState()) : std::nullopt);
    m_keptDeckCount = m_shape.deckCount;
    // The crossfaders hold faders of the strips: they go first.
    delete m_monitorCrossfader;
    m_monitorCrossfader = nullptr;
    delete m_mainCrossfader;
    m_mainCrossfader = nullptr;
    // The inputs are the graph's own, not the strips'.
    for (Channel& channel : m_channels)
        if (channel.strip)
            channel.strip->SetSource(nullptr);
    for (CSignalChain* chain : m_deckChains)
        if (chain)
            chain->SetSource(nullptr);
    // Chains and mixers delete their members and inputs except sends: the master chain takes the
    // master mixer with every strip, the cue chain the monitor mix, the cue mixer and the cue feeds.
    delete m_recordChain;
    delete m_masterChain;
    delete m_cueChain;
    // Both sends serve two chains, as a member of the master chain and as an input or source
    // elsewhere, so they are deleted once, after those chains.
    delete m_masterToCue;
    delete m_recordSend;
    for (Channel& channel : m_channels)
        delete channel.cueSend;
    for (CSignalChain*& chain : m_deckChains) {
        delete chain;
        chain = nullptr;
    }
    // The inputs go after the strips and chains, whose sample-player mixers were built with a
    // pointer to the sample input.
    for (CDecoderInput* input : m_decoderInputs)
        delete input;
    for (CInput* input : m_lineInputs)
        delete input;
    delete m_samplePlayerInput;
    // Build appends to these lists and indexes them by deck, so they must start empty.
    m_decoderInputs.clear();
    m_lineInputs.clear();
    m_channels.clear();
    m_samplePlayerInput = nullptr;
    m_samplePlayerChain = nullptr;
    m_recordChain = m_masterChain = m_cueChain = nullptr;
    // Build makes a monitor mix only on request and then tests this pointer to choose the head of
    // the cue chain; a stale value would put a deleted mixer there.
    m_masterMixer = m_cueMixer = m_monitorMix = nullptr;
    m_masterToCue = m_recordSend = nullptr;
    m_recordTap = nullptr;
    m_recordTaps.clear();
    m_masterGain = m_headphoneFader = nullptr;
    m_masterLimiter = nullptr;
    // Build fills this table only when the interface mixes, and SetSampleRate calls through each
    // entry that is not null, so old pointers must not remain.
    for (auto& units : m_deckChainFX)
        for (CFXProcessor*& fx : units)
            fx = nullptr;
    for (int side = 0; side < 2; ++side) {
        m_deckOutputGain[side] = nullptr;
        m_deckLimiter[side] = nullptr;
    }
}
