#pragma once
// The shape of the mixing graph: one channel strip per deck plus an optional aux strip, the main and
// monitor crossfaders, the master chain with its limiter, the cue chain with the optional cue/master
// blend, and the two separate-deck chains used when the interface mixes in hardware. Built and torn
// down on the main thread while the stream is closed; the render runs the chains it exposes.
//
// The graph owns every node: chains and mixers own their members and inputs except sends, which stay
// in the graph's tables; decoder and line inputs are the graph's own and are detached from the strips
// before the strips are deleted. Binding the nodes to user-input events is the native mixer's part.
//
// With no controller connected the graph has 4 decks, no aux channel, the program mixing and the
// monitor mix.

#include <cstdint>
#include <optional>
#include <vector>

#include "audio/eq_component.h"
#include "audio/filter_component.h"
#include "audio/graph/audio_processing_component.h"
#include "bus/controller_mode.h"

class CAutoFader;
class CCrossfader;
class CDecoderInput;
class CDuckingFader;
class CFader;
class CFXProcessor;
class CInput;
class CLimiter;
class CMixer;
class CSamplePlayerDecoderInput;
class CSamplePlayerMixer;
class CSend;
class CSignalChain;
class CRecordSend;

struct MixGraphShape {
    int deckCount = 4;
    int auxCount = 0;          // 0 or 1
    bool programMixes = true;  // false: the interface mixes and takes each deck separately
    bool monitorMix = true;    // the cue output blends cue and master
    float masterGain = 0.5f;
    float cueGain = 0.5f;
    int sampleRate = 44100;  // the rate the effects units are built for
};

class CMixGraph {
public:
    static constexpr float kHeadroomDB = -2.5f;
    static constexpr int kFXUnitsPerDeck = 3;
    static constexpr double kDuckGain = 0.1;  // -20 dB

    CMixGraph() = default;
    ~CMixGraph();
    CMixGraph(const CMixGraph&) = delete;
    CMixGraph& operator=(const CMixGraph&) = delete;

    // Thread: main, stream closed. Tears down a previous graph first.
    void Build(const MixGraphShape& shape);
    void TearDown();
    bool IsBuilt() const { return m_built; }
    // Thread: control (the units rebuild their effects; never the audio thread). The graph plays at
    // `rate` from now on: every effects unit runs its effects at that rate (see
    // CFXProcessor::SetSampleRate). A rate that is not positive changes nothing.
    void SetSampleRate(int rate);
    int GetSampleRate() const { return m_shape.sampleRate; }

    // Returns: the gain of a headroom fader: 2^(2.5/6 - decks/2) for the program's mix, 2^(2.5/6) for a
    // separate deck.
    static float HeadroomGain(int deckCount, bool separateDeck);
    // Makes `fader` a headroom fader: its value becomes HeadroomGain for the graph's deck count.
    void AddHeadroomFader(CFader* fader, bool separateDeck) const;
    // The chain that brings the sample player's master output (5) into the master mixer: a
    // sample-player mixer as its source and one headroom fader of the program's mix.
    CSignalChain* BuildSamplePlayerChain();
    // Puts `mixer` at the head of `chain`'s members, so the samples run through the whole chain.
    // Nothing is attached when either is null; a mixer that is not attached is deleted.
    static void AttachSamplePlayerMixer(CSamplePlayerMixer* mixer, CSignalChain* chain);

    int GetDeckCount() const { return m_shape.deckCount; }
    int GetChannelCount() const { return m_shape.deckCount + m_shape.auxCount; }
    const MixGraphShape& GetShape() const { return m_shape; }

    struct Channel {
        CSignalChain* strip = nullptr;
        CFader* trim = nullptr;
        CEQComponent* eq = nullptr;
        CAudioProcessingComponent* filter = nullptr;
        CFXProcessor* fx[kFXUnitsPerDeck] = {};
        CSend* cueSend = nullptr;
        CAudioProcessingComponent* cueFeed = nullptr;
        CFader* lineFader = nullptr;
        CFader* crossfaderGain = nullptr;
        // The channel's record tap (see RecordSourceOfChannel), beside the cue send; null when the
        // recorder has no source for the channel.
        CRecordSend* recordTap = nullptr;
        CFader* headroom = nullptr;
        CFader* cueHeadroom = nullptr;
        CFader* monitorSide = nullptr;
        CDuckingFader* ducking = nullptr;
    };
    const Channel& GetChannel(int index) const { return m_channels[static_cast<size_t>(index)]; }
    CDecoderInput* GetDecoderInput(int deck) const { return m_decoderInputs[static_cast<size_t>(deck)]; }
    CInput* GetLineInput(int index) const { return m_lineInputs[static_cast<size_t>(index)]; }
    CSamplePlayerDecoderInput* GetSamplePlayerInput() const { return m_samplePlayerInput; }

    CCrossfader* GetMainCrossfader() const { return m_mainCrossfader; }
    CCrossfader* GetMonitorCrossfader() const { return m_monitorCrossfader; }
    CMixer* GetMasterMixer() const { return m_masterMixer; }
    CSignalChain* GetMasterChain() const { return m_masterChain; }
    CFader* GetMasterGain() const { return m_masterGain; }
    CLimiter* GetMasterLimiter() const { return m_masterLimiter; }
    CSignalChain* GetRecordChain() const { return m_recordChain; }
    // The record tap of source 0 (the master); null before Build.
    CRecordSend* GetRecordTap() const { return m_recordTap; }
    // Every record tap of the graph: the master's first, then one per channel that has a record source.
    const std::vector<CRecordSend*>& GetRecordTaps() const { return m_recordTaps; }
    // The recorder's source for channel `index` of a graph of `deckCount` decks: decks 1 to 4 are
    // sources 3 to 6, the aux channel (index deckCount) is 1 and a mic channel (deckCount + 1) would be
    // 2; -1 for any other.
    static int RecordSourceOfChannel(int index, int deckCount);
    // The record sources whose audio the render of this graph produces, bit s for source s: none
    // before Build or when the interface mixes (the render then runs only the separate-deck chains).
    uint32_t GetFedRecordSources() const;
    CSend* GetMasterToCueSend() const { return m_masterToCue; }
    CMixer* GetCueMixer() const { return m_cueMixer; }
    CMixer* GetMonitorMix() const { return m_monitorMix; }
    CFader* GetHeadphoneFader() const { return m_headphoneFader; }
    CSignalChain* GetCueChain() const { return m_cueChain; }
    // The separate-deck chains (decks 1 and 2 when the interface mixes).
    CSignalChain* GetDeckChain(int side) const { return m_deckChains[side]; }
    // The chain of the sample player's master output (input deck count + 1 of the master mixer).
    CSignalChain* GetSamplePlayerChain() const { return m_samplePlayerChain; }
    CFXProcessor* GetDeckChainFX(int side, int unit) const { return m_deckChainFX[side][unit]; }
    // The separate-deck chains' output gains (driven by the master gain) and limiters.
    CFader* GetDeckOutputGain(int side) const { return m_deckOutputGain[side]; }
    CLimiter* GetDeckChainLimiter(int side) const { return m_deckLimiter[side]; }

private:
    CSignalChain* BuildChannelStrip(int index, CAudioProcessingComponent* source, bool withLineFader,
                                    bool withCrossfader, bool withDucking, bool withFX, bool withFilter);
    CSignalChain* BuildDeckChain(int deck);
    CFader* NewHeadroomFader(bool separateDeck);

    bool m_built = false;
    MixGraphShape m_shape;
    std::vector<Channel> m_channels;
    // The filter states of the last graph torn down, by channel, for the next one.
    std::vector<std::optional<CFilterComponent::State>> m_keptFilters;
    // The EQ states of the last graph torn down, by channel, and that graph's deck count (its aux
    // channel's EQ goes to the next graph's aux channel).
    std::vector<std::optional<CEQComponent::State>> m_keptEQs;
    int m_keptDeckCount = 0;
    std::vector<CDecoderInput*> m_decoderInputs;
    std::vector<CInput*> m_lineInputs;
    CSamplePlayerDecoderInput* m_samplePlayerInput = nullptr;
    CSignalChain* m_samplePlayerChain = nullptr;
    CCrossfader* m_mainCrossfader = nullptr;
    CCrossfader* m_monitorCrossfader = nullptr;
    CMixer* m_masterMixer = nullptr;
    CSignalChain* m_masterChain = nullptr;
    CFader* m_masterGain = nullptr;
    CLimiter* m_masterLimiter = nullptr;
    CSend* m_masterToCue = nullptr;
    CSend* m_recordSend = nullptr;
    CSignalChain* m_recordChain = nullptr;
    CRecordSend* m_recordTap = nullptr;
    std::vector<CRecordSend*> m_recordTaps;
    CMixer* m_cueMixer = nullptr;
    CMixer* m_monitorMix = nullptr;
    CFader* m_headphoneFader = nullptr;
    CSignalChain* m_cueChain = nullptr;
    CSignalChain* m_deckChains[2] = {};
    CFXProcessor* m_deckChainFX[2][kFXUnitsPerDeck] = {};
    CFader* m_deckOutputGain[2] = {};
    CLimiter* m_deckLimiter[2] = {};
};
