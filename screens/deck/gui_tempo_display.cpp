/*
 * Turns the onset strengths around two decks' play positions into curves and paints them into the
 * window's pixels. Update reads both decks into m_read and compares them with m_shown, the inputs
 * of the current picture; a difference marks the element dirty, and Draw paints from that same
 * read, then swaps the two. ReadDeck picks the window under the cache's lock and takes the
 * cheapest source that still holds: the shown onsets, the per-block table or the records. Both
 * curves use m_lags and m_coverage in turn, so one must be finished before the next begins.
 */
#include "screens/deck/gui_tempo_display.h"

#include "bus/app_message_ids.h"
#include "foundation/clock.h"
#include "deck/dyn_buffer_block.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/fft.h"
#include "gui/color_manager.h"
#include "screens/deck/deck_widget_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

const std::vector<float>& Window()
{
    static const std::vector<float> window = [] {
        std::vector<float> w(kTempoWindow);
        for (int i = 0; i < kTempoWindow; ++i) {
            const double s = std::sin(M_PI * i / kTempoWindow);
            w[size_t(i)] = float(s * s);
        }
        return w;
    }();
    return window;
}

}  // namespace

// Squaring the magnitude of each frequency bin and transforming back gives the autocorrelation
// without a loop over all pairs of samples. The data is not zero-padded, so the result is
// circular: lag 2048 - i equals lag i, and nothing is lost by keeping the first half. If the
// tables cannot be set up, `lags` stays unwritten.
bool TempoAutocorrelation(const float* onsets, float* lags)
{
    constexpr int kLog2 = 11;
    static_assert((1 << kLog2) == kTempoWindow);
    if (FFTInitTables(kLog2) != 0)
        return false;
    std::vector<float> data(kTempoWindow);
    const std::vector<float>& window = Window();
    for (int i = 0; i < kTempoWindow; ++i)
        data[size_t(i)] = onsets[i] * window[size_t(i)];
    FFTRealForward(data.data(), kLog2, 1);
    // Packed spectrum: [X0, X(N/2), Re X1, Im X1, ...]. Power per bin; DC, Nyquist and the two lowest
    // bins cleared.
    data[0] = data[1] = 0.0f;
    for (int k = 1; k < kTempoWindow / 2; ++k) {
        const float re = data[size_t(2 * k)], im = data[size_t(2 * k + 1)];
        // Power is real, so the imaginary part becomes 0. Bins 1 and 2 are one and two cycles over
        // the whole window: slow swells that would bend the curve as a whole.
        data[size_t(2 * k)] = k <= 2 ? 0.0f : re * re + im * im;
        data[size_t(2 * k + 1)] = 0.0f;
    }
    FFTRealInverse(data.data(), kLog2, 1);
    float largest = 0.0f;
    // Lag 0 is the total energy and would dwarf the peaks, so the scale comes from lag 8 on. Lags
    // 0 to 7 can exceed 1 after the division; PaintCurve clamps them to the full height.
    for (int i = 8; i < kTempoLags; ++i)
        largest = std::max(largest, data[size_t(i)]);
    for (int i = 0; i < kTempoLags; ++i)
        lags[i] = largest > 0.0f ? data[size_t(i)] / largest : data[size_t(i)];
    return largest > 0.0f;
}

CGUITempoDisplay::CGUITempoDisplay()
{
    NameTask(this, u"CGUITempoDisplay");
    SetDecks(0, 1);
}

CGUITempoDisplay::CGUITempoDisplay(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUITempoDisplay()
{
    SetAttributes(count, names, values);
}

void CGUITempoDisplay::SetDecks(int deck1, int deck2)
{
    m_deck1.SetDeckIndex(deck1);
    m_deck2.SetDeckIndex(deck2);
    m_deck1.SetVirtualPlayerManager(GetDeckPlayerManager());
    m_deck2.SetVirtualPlayerManager(GetDeckPlayerManager());
}

void CGUITempoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    int deck1 = 0, deck2 = 1, width = 0, height = 0;
    for (int i = 0; i < count; ++i) {
        const std::u16string_view n(names[i] ? names[i] : u"");
        if (n == u"deck_id_1")
            deck1 = AttributeToInt(values[i]);
        else if (n == u"deck_id_2")
            deck2 = AttributeToInt(values[i]);
        else if (n == u"min_width")
            width = AttributeToInt(values[i]);
        else if (n == u"min_height")
            height = AttributeToInt(values[i]);
    }
    SetDecks(deck1, deck2);
    if (width >= 1 && height >= 1)
        SetSize(width, height);
}

void CGUITempoDisplay::SetSize(int32_t width, int32_t height)
{
    CGUITaskElement::SetSize(width, height);
    m_coverage.assign(size_t(std::max(0, width)) * size_t(std::max(0, height)), 0);
}

bool CGUITempoDisplay::MouseDown(const GUIPoint*, uint32_t)
{
    PostAppMessage(kDisplayMasterClock, 1, this);
    return true;
}

void CGUITempoDisplay::Update()
{
    if (IsDirty())
        return;
    ReadDecks();
    bool changed = false;
    for (int i = 0; i < 2; ++i) {
        if (!m_read[i].Shows(m_shown[i])) {
            changed = true;
        } else if (m_read[i].present) {
            // Rewritten records that came out the same: the picture shows them as well.
            m_shown[i].cache = m_read[i].cache;
            // Unless the place is moved along too, ReadFromSamePlace fails on later ticks and the
            // window is gathered again although the picture is right.
            m_shown[i].start = m_read[i].start;
            m_shown[i].lastBlock = m_read[i].lastBlock;
            m_shown[i].stamps = m_read[i].stamps;
        }
    }
    if (changed) {
        m_readIsFresh = true;
        SetDirty(true);
    }
}

float CGUITempoDisplay::GetUrgency(uint32_t now)
{
    // The value crosses 0 at 100 ms after the time stamp and keeps growing: 600 ms give 0.06 -
    // 0.01 = 0.05.
    if (IsVisible() && IsDirty())
        return float(MillisecondsBetween(GetTimeStamp(), now)) * 0.0001f - 0.01f;
    return -10.0f;
}

bool CGUITempoDisplay::CurveInput::Shows(const CurveInput& other) const
{
    if (present != other.present)
        return false;
    // Compared bit for bit: a value that is not a number must not redraw on every tick.
    return !present || (std::memcmp(&scale, &other.scale, sizeof scale) == 0 && onsets.size() == other.onsets.size() &&
                        std::memcmp(onsets.data(), other.onsets.data(), onsets.size() * sizeof(float)) == 0);
}

bool CGUITempoDisplay::CurveInput::ReadFromSamePlace(const CurveInput& other) const
{
    return present && other.present && cache == other.cache && start == other.start && lastBlock == other.lastBlock &&
           stamps == other.stamps;
}

// Needs start, lastBlock and stamps already filled in by ReadDeck. A false return can leave
// `onsets` partly filled, which is why ReadDeck stores the result in `present`.
bool CGUITempoDisplay::ReadWindow(const CScratchDynBuffer& cache, std::vector<BlockOnsets>* blocks, CurveInput* input)
{
    const int32_t spb = cache.GetSubBlocksPerBlock();
    const int32_t start = input->start, end = start + kTempoWindow;
    // The window's sub-blocks before 0 and past the song's last block are zeros.
    const int32_t from = std::max(start, 0);
    const int32_t to = int32_t(std::min<int64_t>(end, (int64_t(input->lastBlock) + 1) * spb));
    input->onsets.assign(kTempoWindow, 0.0f);
    size_t size = 64;
    // A power of two lets a mask pick the slot, and the table has at least twice as many slots as
    // the window has blocks (40 stamps give 128), so consecutive blocks of one window never share
    // a slot.
    while (size < 2 * input->stamps.size())
        size *= 2;
    if (blocks->size() != size)
        blocks->assign(size, BlockOnsets{});
    const int32_t firstBlock = from < to ? FloorDiv(from, spb) : 0;
    for (size_t k = 0; k < input->stamps.size(); ++k) {
        const int32_t block = firstBlock + int32_t(k);
        BlockOnsets& known = (*blocks)[size_t(block) & (size - 1)];
        if (known.cache != &cache || known.block != block || !(known.stamp == input->stamps[k])) {
            // Stamped before the read: a rewrite during it shows as a changed stamp next time.
            known.block = INT32_MIN;
            CHeldRecords held;
            // If the block cannot be held, its slot keeps INT32_MIN as block number, so the old
            // onsets in it cannot be matched later.
            if (!held.Hold(cache, block))
                return false;
            known.onsets.resize(size_t(held.GetCount()));
            for (int32_t i = 0; i < held.GetCount(); ++i) {
                const COnsetRecord& record = held.Onsets()[i];
                float sum = 0.0f;
                for (int band = 0; band < kBands; ++band)
                    sum += record.fluxLeft[band] + record.fluxRight[band];
                known.onsets[size_t(i)] = sum;
            }
            known = BlockOnsets{&cache, block, input->stamps[k], std::move(known.onsets)};
        }
        const int32_t blockStart = block * spb;
        // Clips the block to the window. With 64 sub-blocks per block and a window from 1000,
        // block 15 starts at 960: its records 40 to 63 go to onsets 0 to 23.
        const int32_t s0 = std::max(from, blockStart), s1 = std::min(to, blockStart + spb);
        if (s1 - blockStart > int32_t(known.onsets.size()))
            return false;
        std::copy(known.onsets.begin() + (s0 - blockStart), known.onsets.begin() + (s1 - blockStart),
                  input->onsets.begin() + (s0 - start));
    }
    return true;
}

void CGUITempoDisplay::ReadDeck(CDeckComponent& deck, const CurveInput& shown, std::vector<BlockOnsets>* blocks,
                                CurveInput* input)
{
    input->present = false;
    CScratchDynBuffer* cache = deck.GetDynBuffer();
    if (!cache)
        return;
    // Each path from here must reach the Unlock below, so a failure is noted in `present` instead
    // of returning early.
    cache->Lock();
    const int s = cache->GetSubBlocksPerBlock();
    int32_t first = 0, end = 0;
    cache->GetLoadedBlockRange(&first, &end);
    const int32_t last = end - 1;
    // With 64 sub-blocks per block the window is 32 blocks long, so last - first must be at least
    // 33. Then a window pushed back from the end still starts at or after the first loaded block.
    if (s > 0 && last - first > (kTempoWindow + s - 1) / s) {
        const int32_t c = cache->GetPlayBlock() * s;
        const int32_t f = first * s;
        int32_t start;
        // The window is centred on the play block unless that passes an end of the loaded range.
        // With 64 sub-blocks and blocks 0 to 119 loaded, play block 10 gives start 0, block 100
        // gives 6400 - 1024 = 5376, and block 110 gives 118 * 64 - 2048 = 5504.
        if (c - kTempoWindow / 2 < f) {
            start = f;
        } else {
            const int32_t e = (last - 1) * s;
            start = e < c + kTempoWindow / 2 ? e - kTempoWindow : c - kTempoWindow / 2;
        }
        input->cache = cache;
        input->start = start;
        input->lastBlock = cache->GetLastBlock();
        if (cache->GetOnsetStamps(start, start + kTempoWindow, &input->stamps)) {
            input->present = true;
            if (input->ReadFromSamePlace(shown))
                input->onsets = shown.onsets;
            else
                input->present = ReadWindow(*cache, blocks, input);
        }
    }
    cache->Unlock();
    CTurntableDecoder* decoder = deck.GetTurntableDecoder();
    const double speed = decoder ? decoder->GetStableSpeed() : 0.0;
    // 0.6 is 2.4 * 0.25, so the scale does not jump at the limit. A stopped deck, a negative speed
    // and a missing decoder get this floor, which keeps PaintCurve's divisor above 0.
    input->scale = speed < 0.25 ? 0.6 : 2.4 * speed;
}

void CGUITempoDisplay::ReadDecks()
{
    ReadDeck(m_deck1, m_shown[0], &m_blocks[0], &m_read[0]);
    ReadDeck(m_deck2, m_shown[1], &m_blocks[1], &m_read[1]);
}

void CGUITempoDisplay::PaintCurve(const float* lags, double x, uint32_t colour, bool flip)
{
    const int width = m_bounds.Width(), height = m_bounds.Height();
    if (width <= 0 || height <= 0 || x <= 0.0)
        return;
    if (m_coverage.size() != size_t(width) * size_t(height))
        m_coverage.assign(size_t(width) * size_t(height), 0);
    std::fill(m_coverage.begin(), m_coverage.end(), 0);
    auto add = [&](int column, int rows, int amount) {
        if (column < 0 || column >= width)
            return;
        for (int r = 0; r < rows; ++r) {
            uint16_t& c = m_coverage[size_t(r) * size_t(width) + size_t(column)];
            c = uint16_t(std::min(65535, int(c) + amount));
        }
    };
    const double span = std::max(1.0, 1.0 / x);
    for (int i = 0; i < kTempoLags; ++i) {
        const double from = i / x, to = from + span;
        const int rows = std::clamp(int(std::max(0.0f, lags[i]) * float(height)), 0, height);
        if (rows == 0 || from >= width)
            continue;
        int column = int(from);
        // Whole columns get 255 and the rest goes to the next one. At x = 2.4 a lag is widened to
        // one column: lag 6 runs from 2.5 to 3.5, giving column 2 the full 255 and column 3 127.
        for (; column + 1 <= to && column < width; ++column)
            add(column, rows, 255);
        const double part = to - column;
        if (part > 0.0)
            add(column, rows, int(part * 255.0));
    }
    uint32_t* pixels = GetWindowContentPixels();
    if (!pixels)
        return;
    const DrawingTarget target = GetDrawingTarget();
    const int rowPixels = GetWindowRowPixels();
    for (int column = 0; column < width; ++column)
        for (int r = 0; r < height; ++r) {
            const int coverage = m_coverage[size_t(r) * size_t(width) + size_t(column)];
            // Each bar starts at row 0, so coverage never rises with r and the first empty row
            // ends the column.
            if (coverage == 0)
                break;
            const int y = (flip ? m_bounds.bottom - 1 - r : m_bounds.top + r) - target.top;
            const int px = m_bounds.left + column - target.left;
            if (y < 0 || px < 0 || y >= GetWindowContentHeight() || px >= GetWindowContentWidth())
                continue;
            uint32_t& p = pixels[size_t(y) * size_t(rowPixels) + size_t(px)];
            // Full coverage replaces the pixel, so the second deck hides the first there. Partial
            // coverage is added to what is there, capped per channel: red 0xE0 at coverage 127
            // adds 224 * 127 / 256 = 111.
            if (coverage >= 255) {
                p = colour;
            } else {
                uint32_t out = 0;
                for (int shift : {16, 8, 0}) {
                    const int v = int((p >> shift) & 0xFF) + int((colour >> shift) & 0xFF) * coverage / 256;
                    out |= uint32_t(std::min(255, v)) << shift;
                }
                p = out;
            }
        }
}

void CGUITempoDisplay::Draw()
{
    // A draw that no tick asked for (the window is drawn whole) reads the decks itself.
    if (!m_readIsFresh)
        ReadDecks();
    m_readIsFresh = false;
    BeginOffscreenDraw();
    FillRectWithColour(m_bounds, SkinColour(u"kRGBInfoDisplay"));
    m_lags.resize(kTempoLags);
    const uint32_t colours[2] = {kDeck1Colour, kDeck2Colour};
    for (int i = 0; i < 2; ++i)
        if (m_read[i].present && TempoAutocorrelation(m_read[i].onsets.data(), m_lags.data()))
            PaintCurve(m_lags.data(), m_read[i].scale, colours[i], i == 1);
    EndOffscreenDraw();
    // What was just painted becomes the reference for the next Update, and the old reference's
    // buffers serve the next read.
    std::swap(m_shown, m_read);
    SetDirty(false);
}
