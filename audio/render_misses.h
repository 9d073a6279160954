#pragma once
// Audio lost to a busy lock. The render never waits for a lock: a deck decoder or a sample-player
// slot whose lock is busy plays a block of silence, and an FX unit that its controls hold passes its
// channel dry. Both count
// those blocks in atomics on the audio thread; the monitor reads the counts on the main thread, gives
// a line for Audio.log for every count that grew and keeps a one-line summary for the screen.
// Thread: main.

#include <cstdint>
#include <string>
#include <vector>

class CMixGraph;
class IAudioDeckProvider;

struct RenderMissCounts {
    static constexpr int kMaxChannels = 8;  // decks and aux channels a graph has at most
    static constexpr int kUnits = 3;        // FX units per channel
    int deckCount = 0;
    uint64_t deckSilent[kMaxChannels] = {};  // blocks of silence per deck
    static constexpr int kMaxSlots = 8;      // sample-player slots counted
    int slotCount = 0;
    uint64_t slotSilent[kMaxSlots] = {};  // blocks of silence per sample-player slot
    int channelCount = 0;
    uint64_t fxDry[kMaxChannels][kUnits] = {};  // chunks passed dry per channel and unit
};

// The counts of the graph's decks and of the sample player's slots (their decoders as `provider`
// gives them; null: none) and of the FX units of its channel strips and separate-deck chains.
RenderMissCounts CountRenderMisses(const CMixGraph& graph, IAudioDeckProvider* provider);

class CRenderMissMonitor {
public:
    // Takes new counts. Returns: a line for each deck, slot or unit whose count grew since the last call. A
    // count that went down (a graph built afresh) starts over from its new value.
    std::vector<std::u16string> Update(const RenderMissCounts& counts);
    // "No audio lost to a busy lock", or the totals of every deck, slot and unit that lost some.
    const std::u16string& GetSummary() const { return m_summary; }

private:
    RenderMissCounts m_last;
    RenderMissCounts m_total;
    std::u16string m_summary = u"No audio lost to a busy lock";
};
