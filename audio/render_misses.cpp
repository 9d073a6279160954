/*
 * Turns running counts of lost audio into log lines and a screen summary. CountRenderMisses takes
 * a snapshot of the counters kept by the decoders and FX units. Update compares it with the
 * snapshot before, adds the growth to its own totals and rebuilds the summary from those totals.
 * The differences live in the monitor, so successive snapshots must go to the same one.
 */
#include "audio/render_misses.h"

#include <algorithm>

#include "audio/deck_audio_source.h"
#include "audio/fx_processor.h"
#include "audio/mix_graph.h"

namespace {

// Widens byte by byte, one UTF-16 unit for each char, so it is correct for ASCII only; the digits
// from Number are.
std::u16string Text(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string Number(uint64_t n) { return Text(std::to_string(n)); }

// `channel` counts from 0 and the numbering runs on past the decks: with 2 decks, channel 1 is
// "deck 2" and channel 2 is "channel 3".
std::u16string ChannelName(int channel, int deckCount)
{
    return channel < deckCount ? u"deck " + Number(uint64_t(channel) + 1) : u"channel " + Number(uint64_t(channel) + 1);
}

std::u16string Blocks(uint64_t n) { return Number(n) + (n == 1 ? u" block" : u" blocks"); }

}  // namespace

RenderMissCounts CountRenderMisses(const CMixGraph& graph, IAudioDeckProvider* provider)
{
    RenderMissCounts counts;
    // Without a built graph the counts stay 0, so Update's comparing loops do not run and its last
    // values are kept.
    if (!graph.IsBuilt())
        return counts;
    // The counts also bound the loops that index the fixed arrays, here and in Update, so they may
    // not exceed the array sizes.
    counts.deckCount = std::min(graph.GetDeckCount(), RenderMissCounts::kMaxChannels);
    for (int deck = 0; deck < counts.deckCount && provider != nullptr; ++deck)
        if (IAudioDeckDecoder* decoder = provider->GetDecoder(deck))
            counts.deckSilent[deck] = decoder->GetBusyBlockCount();
    if (IAudioSamplePlayer* player = provider != nullptr ? provider->GetSamplePlayer() : nullptr) {
        counts.slotCount = std::clamp(player->GetSlotCount(), 0, RenderMissCounts::kMaxSlots);
        for (int slot = 0; slot < counts.slotCount; ++slot)
            if (IAudioDeckDecoder* decoder = player->GetSlotDecoder(slot))
                counts.slotSilent[slot] = decoder->GetBusyBlockCount();
    }
    counts.channelCount = std::min(graph.GetChannelCount(), RenderMissCounts::kMaxChannels);
    static_assert(RenderMissCounts::kUnits == CMixGraph::kFXUnitsPerDeck);
    for (int channel = 0; channel < counts.channelCount; ++channel)
        for (int unit = 0; unit < RenderMissCounts::kUnits; ++unit) {
            // Adds instead of assigning because two units can share one cell: 4 dry chunks in the
            // strip and 3 in the deck chain give 7.
            if (const CFXProcessor* fx = graph.GetChannel(channel).fx[unit])
                counts.fxDry[channel][unit] += fx->GetDryChunkCount();
            // The separate-deck chains of the first two decks carry their own units.
            if (channel < 2)
                if (const CFXProcessor* fx = graph.GetDeckChainFX(channel, unit))
                    counts.fxDry[channel][unit] += fx->GetDryChunkCount();
        }
    return counts;
}

std::vector<std::u16string> CRenderMissMonitor::Update(const RenderMissCounts& counts)
{
    std::vector<std::u16string> lines;
    // Works on one counter through references into m_last and m_total. With last 5 and total 5, a
    // count of 8 reports "3 blocks more (8 in all)"; a count of 2 then reports nothing, and a
    // following 3 reports "1 block more (9 in all)".
    auto take = [&lines](uint64_t now, uint64_t& last, uint64_t& total, const std::u16string& what) {
        // The values are unsigned, so this test also keeps `now - last` from wrapping when a
        // counter has gone down.
        if (now > last) {
            total += now - last;
            lines.push_back(what + u": " + Blocks(now - last) + u" more (" + Number(total) + u" in all)");
        }
        last = now;  // also a count that went down: a unit built afresh starts from 0
    };
    for (int deck = 0; deck < counts.deckCount; ++deck)
        take(counts.deckSilent[deck], m_last.deckSilent[deck], m_total.deckSilent[deck],
             u"Silence for a busy lock on " + ChannelName(deck, counts.deckCount));
    for (int slot = 0; slot < counts.slotCount; ++slot)
        take(counts.slotSilent[slot], m_last.slotSilent[slot], m_total.slotSilent[slot],
             u"Silence for a busy lock on sample slot " + Number(uint64_t(slot) + 1));
    for (int channel = 0; channel < counts.channelCount; ++channel)
        for (int unit = 0; unit < RenderMissCounts::kUnits; ++unit)
            take(counts.fxDry[channel][unit], m_last.fxDry[channel][unit], m_total.fxDry[channel][unit],
                 u"Dry signal from held FX " + Number(uint64_t(unit) + 1) + u" of " +
                     ChannelName(channel, counts.deckCount));
    m_last.deckCount = counts.deckCount;
    m_last.slotCount = counts.slotCount;
    m_last.channelCount = counts.channelCount;

    std::u16string summary;
    auto add = [&summary](const std::u16string& part) { summary += (summary.empty() ? u"" : u"; ") + part; };
    // The summary loops run over the full arrays, not the current counts, so losses of a deck,
    // slot or channel that the present graph no longer has stay in the summary.
    for (int deck = 0; deck < RenderMissCounts::kMaxChannels; ++deck)
        if (m_total.deckSilent[deck] > 0)
            add(u"Deck " + Number(uint64_t(deck) + 1) + u" silent " + Blocks(m_total.deckSilent[deck]));
    for (int slot = 0; slot < RenderMissCounts::kMaxSlots; ++slot)
        if (m_total.slotSilent[slot] > 0)
            add(u"Sample slot " + Number(uint64_t(slot) + 1) + u" silent " + Blocks(m_total.slotSilent[slot]));
    for (int channel = 0; channel < RenderMissCounts::kMaxChannels; ++channel)
        for (int unit = 0; unit < RenderMissCounts::kUnits; ++unit)
            if (m_total.fxDry[channel][unit] > 0)
                add(u"FX " + Number(uint64_t(unit) + 1) + u" of " + ChannelName(channel, counts.deckCount) + u" dry " +
                    Blocks(m_total.fxDry[channel][unit]));
    m_summary = summary.empty() ? u"No audio lost to a busy lock" : u"Lost to a busy lock: " + summary;
    return lines;
}
