/*
 * Draws a strip of coloured bars that scrolls with a deck's play position, with a marker at its
 * centre. Update reads the position and marks the element dirty when it enters another sub-block;
 * Draw then renders into an off-screen bitmap and blits it. Render turns cached band records into
 * a column's colour and onset records into its brightness and length. To save work it keeps the
 * last two pictures with their bitmaps, plus tables of computed bars and block stamps, and moves
 * columns whose records are unchanged instead of drawing them again. SetSize has to come first,
 * since it makes the bitmaps.
 */
#include "screens/deck/gui_beat_buffer.h"

#include "deck/virtual_player_manager.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/offscreen_bitmap.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

CGUIBeatBuffer::CGUIBeatBuffer(const char16_t* keyPrefix, bool, bool reversed) : m_reversed(reversed)
{
    if (keyPrefix)
        m_keyPrefix = keyPrefix;
    SetResizable(true);
}

CGUIBeatBuffer::CGUIBeatBuffer(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIBeatBuffer(nullptr, true, false)
{
    SetAttributes(count, names, values);
}

// Non-owning pointers, one per deck. The strip whose attributes were set last for a deck holds the
// slot.
CGUIBeatBuffer* CGUIBeatBuffer::s_deckStrips[kDeckStrips] = {};

CGUIBeatBuffer* CGUIBeatBuffer::GetDeckStrip(int deck)
{
    return deck >= 0 && deck < kDeckStrips ? s_deckStrips[deck] : nullptr;
}

CGUIBeatBuffer::~CGUIBeatBuffer()
{
    // Another strip may have taken the slot since, so it is cleared only while it still points
    // here.
    if (m_stripDeck >= 0 && s_deckStrips[m_stripDeck] == this)
        s_deckStrips[m_stripDeck] = nullptr;
    if (m_song)
        m_song->Release();
}

void CGUIBeatBuffer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUIElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        const std::u16string_view name = names[i] ? names[i] : u"";
        if (name == u"key" && values[i])
            m_keyPrefix = values[i];
        else if (name == u"reversed")
            m_reversed = AttributeIsTrue(values[i]);
        else if (name == u"min_width")
            m_minWidth = AttributeToInt(values[i]);
        else if (name == u"min_height")
            m_minHeight = AttributeToInt(values[i]);
    }
    // Only a strip that uses the deck player manager is registered. The slot held so far is given
    // up first, so that setting the attributes again with another deck leaves no second entry for
    // this strip.
    if (m_manager && m_manager == GetDeckPlayerManager() && m_deckIndex >= 0 && m_deckIndex < kDeckStrips) {
        if (m_stripDeck >= 0 && s_deckStrips[m_stripDeck] == this)
            s_deckStrips[m_stripDeck] = nullptr;
        m_stripDeck = m_deckIndex;
        s_deckStrips[m_deckIndex] = this;
    }
}

void CGUIBeatBuffer::SetTrack(CSongInfo* song, CBufferReader* reader)
{
    // The new reference is taken before the old one is dropped: setting the same song again must
    // not release its last reference.
    if (song)
        song->AddRef();
    if (m_song)
        m_song->Release();
    m_song = song;
    m_reader = reader;
    m_needsRedraw = true;
    // Computed bars are keyed by record index alone, and another track uses the same indices for
    // other records.
    ForgetBars();
}

void CGUIBeatBuffer::SetSampleBuffer(CScratchDynBuffer* cache)
{
    m_cache = cache;
    m_needsRedraw = true;
    ForgetBars();
}

void CGUIBeatBuffer::SetReversed(bool reversed)
{
    m_reversed = reversed;
    m_needsRedraw = true;
    SetDirty(true);
}

CTurntableDecoder* CGUIBeatBuffer::Decoder() { return m_manager ? GetTurntableDecoder() : nullptr; }

double CGUIBeatBuffer::GetReaderPosition() const { return m_reader ? m_reader->GetPlayPositionSamples() : 0.0; }

// Turns a sample position into a record index: whole blocks first, then the part within the block.
// With 1000 frames and 4 sub-blocks per block, position 2600 gives 2 blocks and 600 frames, so 4 *
// 2 + trunc(2.4) = 10. Taking the whole blocks off in double keeps the float part small and
// precise. Truncation is toward zero, so -100 also gives 0.
int32_t CGUIBeatBuffer::SubBlockOf(double p) const
{
    if (!m_cache || m_cache->GetFramesPerBlock() <= 0)
        return 0;
    const double S = m_cache->GetFramesPerBlock();
    const int32_t N = m_cache->GetSubBlocksPerBlock();
    const double blocks = std::trunc(p / S);
    const float within = float(p - S * blocks);
    return int32_t(N * blocks) + int32_t(std::trunc(float(N) * within / float(S)));
}

bool CGUIBeatBuffer::HitTest(const GUIPoint* point) { return m_bounds.Contains(*point); }

bool CGUIBeatBuffer::MouseDown(const GUIPoint*, uint32_t)
{
    // The style preference is read and written with persist 0: the one built-in style applies.
    m_needsRedraw = true;
    SetDirty(true);
    return true;
}

void CGUIBeatBuffer::SetSize(int32_t width, int32_t height)
{
    // A size without any pixels is ignored, and the bitmaps and bounds stay as they were.
    if (width < 1 || height < 1)
        return;
    CGUIElement::SetSize(width, height);
    m_savedBounds = m_bounds;
    m_strip = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, width, height), true);
    m_olderStrip = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, width, height), true);
    ForgetPicture();
    m_needsRedraw = true;
    SetDirty(true);
}

void CGUIBeatBuffer::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    m_savedBounds = m_bounds;
    m_needsRedraw = true;
    SetDirty(true);
}

void CGUIBeatBuffer::Update()
{
    // The position is read even when the element is already dirty, because Draw and Render work
    // from m_playPosition and not from the reader.
    m_playPosition = GetReaderPosition();
    if (IsDirty())
        return;
    if (m_strip && m_reader) {
        const int32_t sub = SubBlockOf(m_playPosition);
        if (sub != m_shownSubBlock) {
            m_shownSubBlock = sub;
            SetDirty(true);
        }
    }
    if (m_needsRedraw || m_shownSubBlock != m_drawnSubBlock) {
        m_needsRedraw = false;
        SetDirty(true);
    }
}

void CGUIBeatBuffer::Draw()
{
    if (!m_strip) {
        SetDirty(false);
        return;
    }
    // What the window shows is still current: nothing moved, changed or asked for the whole picture
    // since the last blit (the draw task calls Draw on every tick).
    const bool withSong = m_cache && m_reader;
    // The step is compared as well as the sub-block: a change of speed alters the scale of the
    // strip even while the position stands still. An incomplete picture is never treated as
    // current.
    if (m_onScreen && !IsDirty() && !GetFullDraw() && withSong == m_drawnWithSong &&
        (!withSong || (!m_incomplete && SubBlockOf(m_playPosition) == m_drawnSubBlock && Step() == m_drawnStep))) {
        SetDirty(false);
        return;
    }
    if (withSong)
        Render();
    else
        RenderEmpty();
    m_drawnWithSong = withSong;
    m_onScreen = true;
    m_strip->DrawAt(m_savedBounds.left, m_savedBounds.top);
    FlushDrawing();
    SetDirty(false);
}

// A white line with a black one on each side. `row` is the distance between lines in pixels and
// may differ from `width`; the checks keep very narrow strips in range, so a width of 1 gets the
// white pixel only.
void CGUIBeatBuffer::DrawMarker(uint32_t* pixels, int row, int height, int width)
{
    const int middle = width / 2;
    for (int y = 0; y < height; ++y) {
        uint32_t* line = pixels + size_t(y) * size_t(row);
        if (middle - 1 >= 0)
            line[middle - 1] = 0;
        if (middle < width)
            line[middle] = 0xFFFFFF;
        if (middle + 1 < width)
            line[middle + 1] = 0;
    }
}

void CGUIBeatBuffer::RenderEmpty()
{
    // The bitmap is about to be overwritten, so its columns can no longer serve as a source for
    // the next Render.
    ForgetPicture();
    m_strip->Fill(0);
    DrawMarker(m_strip->GetPixels(), m_strip->GetRowPixels(), m_strip->GetHeight(), m_strip->GetWidth());
    m_needsRedraw = false;
    // The empty strip shows every position alike.
    m_drawnSubBlock = m_shownSubBlock;
}

// Records per pixel column, from 0.5 to 5. Speed 1 gives 2; a stopped or backward deck, or none at
// all, gives the lowest value, so the step is never zero and ShiftFrom can divide by it.
float CGUIBeatBuffer::Step()
{
    CTurntableDecoder* decoder = Decoder();
    const double speed = decoder ? std::clamp(decoder->GetStableSpeed(), 0.25, 2.5) : 0.25;
    return float(2.0 * speed);
}

// Merges the n records of one column: bands are averaged, while onsets take the maximum so that a
// short peak is not thinned out by its neighbours. Indices 0 to 7 are the left channel and 8 to 15
// the right.
CGUIBeatBuffer::Bar CGUIBeatBuffer::BarOf(const CBandRecord* const* bands, const COnsetRecord* const* onsets, int32_t n)
{
    float band[16] = {}, onset[16] = {};
    for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 8; ++k) {
            band[k] += bands[i]->bandLeft[k];
            band[k + 8] += bands[i]->bandRight[k];
            onset[k] = std::max(onset[k], onsets[i]->fluxLeft[k]);
            onset[k + 8] = std::max(onset[k + 8], onsets[i]->fluxRight[k]);
        }
    if (n > 1)
        for (float& b : band)
            b /= float(n);
    // Adds left and right and cuts off a small floor: 0.5 + 0.5 gives 1.0, while a sum below about
    // 0.09 gives 0.
    auto X = [](const float* v, int k) { return std::max(0.0f, (v[k] + v[k + 8]) * 1.1f - 0.1f); };
    Bar bar;
    bar.red = 0.3f * X(band, 0) + 0.2f * X(band, 1) + 0.1f * X(band, 2);
    bar.green = 0.2f * X(band, 2) + 0.3f * X(band, 3) + 0.2f * X(band, 4);
    bar.blue = 0.1f * X(band, 4) + 0.2f * X(band, 5) + 0.3f * X(band, 6) + 0.4f * X(band, 7);
    float a = 0.0f;
    for (int k = 0; k < 8; ++k)
        a += X(onset, k);
    // Onset sums of 0.2 in a single band give 0.12 and so 1.2 here, which is already above full
    // intensity.
    bar.a = a * 10.0f;
    return bar;
}

namespace {

constexpr int32_t kMaxColumnRecords = 3;  // u - 0.75 to u + 0.75

// The smallest power of two from 64 up that holds `wanted`, stopping at `largest`: 4000 gives
// 4096. The tables are indexed with a mask of size - 1, which works only for powers of two.
size_t TableSize(int64_t wanted, size_t largest)
{
    size_t size = 64;
    while (size < size_t(wanted) && size < largest)
        size *= 2;
    return size;
}

}  // namespace

void CGUIBeatBuffer::ForgetBars()
{
    std::fill(m_knownBars.begin(), m_knownBars.end(), KnownBar{});
    std::fill(m_knownBlocks.begin(), m_knownBlocks.end(), KnownBlock{});
    ForgetPicture();
}

// Records 9 to 10 get key 18 and records 9 to 11 get key 19. Distant columns can share a place, so
// the caller has to compare both first and last before using the entry. The table must not be
// empty.
CGUIBeatBuffer::KnownBar& CGUIBeatBuffer::KnownBarAt(int32_t first, int32_t last)
{
    // Two places for each first record: a column takes two or three records.
    const size_t key = (uint32_t(first) << 1) | (last - first == 2 ? 1u : 0u);
    return m_knownBars[key & (m_knownBars.size() - 1)];
}

void CGUIBeatBuffer::ForgetBlock(int32_t block, int32_t spb)
{
    // The columns whose records start in the block, and those that start up to two records before
    // it and end in it.
    const int64_t from = int64_t(block) * spb - (kMaxColumnRecords - 1), to = (int64_t(block) + 1) * spb;
    // Block 2 with 8 records per block covers starts 14 to 23: a column of three records from 14
    // ends at 16, inside the block. The two-record column from 14 is dropped too, which only costs
    // working it out again.
    for (int64_t f = std::max<int64_t>(from, 0); f < to; ++f)
        for (int32_t last : {int32_t(f) + 1, int32_t(f) + 2}) {
            KnownBar& known = KnownBarAt(int32_t(f), last);
            // The place may hold a bar of another column, which stays valid.
            if (known.first == int32_t(f))
                known.first = INT32_MIN;
        }
}

// Compares the stamps of all blocks under the span with those seen before, and drops the bars of
// blocks that changed. It must run before any bar is looked up and before BlockSince is asked, as
// it also sizes both tables.
void CGUIBeatBuffer::CheckKnownBlocks(int32_t first, int32_t last, int32_t span)
{
    const int32_t spb = m_cache->GetSubBlocksPerBlock();
    // Room for the columns of this render and of the renders just before it.
    const size_t bars = TableSize(4 * int64_t(span), size_t(1) << 15);
    const size_t blocks = TableSize(2 * (int64_t(span) / spb + 4), size_t(1) << 12);
    // A new size changes the place of every key, so both tables start empty and all blocks count
    // as changed in this render.
    if (m_knownBars.size() != bars || m_knownBlocks.size() != blocks) {
        m_knownBars.assign(bars, KnownBar{});
        m_knownBlocks.assign(blocks, KnownBlock{});
    }
    for (int32_t b = first / spb; b <= last / spb; ++b) {
        KnownBlock& known = m_knownBlocks[size_t(b) & (blocks - 1)];
        CRecordStamp stamp;
        const bool present = m_cache->GetRecordStamp(b, &stamp);
        if (present && known.block == b && known.stamp == stamp)
            continue;
        // This also covers a block that comes back after another one used its place: changes in
        // between went unnoticed, so its old bars cannot be relied on.
        ForgetBlock(b, spb);
        known.block = present ? b : INT32_MIN;
        known.stamp = stamp;
        known.changedAt = m_renders;
    }
}

// The render in which the block was last seen to change. An untracked block gives INT_MAX, which
// is later than the render of any picture, so its columns are not taken over.
int CGUIBeatBuffer::BlockSince(int32_t block) const
{
    const KnownBlock& known = m_knownBlocks[size_t(block) & (m_knownBlocks.size() - 1)];
    return known.block == block ? known.changedAt : INT_MAX;
}

// Works out how many whole columns the strip moved since `picture`, and how far the true distance
// is from that. With step 2, going from sub-block 100 to 104 gives shift 2 and off 0; going to 103
// gives 1.5, so shift 2 and off 0.5. A positive shift means that column x now shows what column x
// + shift showed.
bool CGUIBeatBuffer::ShiftFrom(const Picture& picture, int32_t subBlock, float step, uint32_t background, int* shift,
                               double* off) const
{
    const int L = m_strip->GetWidth();
    if (!picture.valid || picture.keys.size() != size_t(L) || picture.step != step || picture.reversed != m_reversed ||
        picture.background != background)
        return false;
    const double moved = (double(subBlock) - double(picture.subBlock)) / double(step);
    const double whole = std::round(moved);
    // Written as a negated comparison so that a value that is not a number is refused as well.
    if (!(std::fabs(whole) < double(L)))
        return false;
    *shift = int(whole);
    *off = std::fabs(moved - whole);
    return true;
}

// Marks the columns whose pixels can be taken from `picture`. The rounded shift is only a
// candidate: each column's key is still checked against the one it would replace, and a bar whose
// block changed after that picture was rendered is refused.
int CGUIBeatBuffer::KeepColumns(const Picture& picture, int shift)
{
    const int L = m_strip->GetWidth();
    // Keeps x and x + shift both inside the strip: for 400 columns, shift 2 gives 0 to 398 and
    // shift -3 gives 3 to 400.
    const int from = std::max(0, -shift), to = std::min(L, L - shift);
    int kept = 0;
    for (int x = from; x < to; ++x) {
        const ColumnKey& key = m_keys[size_t(x)];
        if (key.kind == ColumnKind::kMissing || !key.Shows(picture.keys[size_t(x + shift)]) ||
            (key.kind == ColumnKind::kBar && key.since > picture.render))
            continue;
        m_columns[size_t(x)].kind = ColumnKind::kKept;
        ++kept;
    }
    return kept;
}

// Works out a bar from records read in place. With 8 records per block, records 15 to 17 are entry
// 7 of block 1 and entries 0 and 1 of block 2, so two blocks are held. `first` must not be
// negative. On false, *bar is untouched.
bool CGUIBeatBuffer::ReadBar(int32_t first, int32_t last, Bar* bar) const
{
    const int32_t spb = m_cache->GetSubBlocksPerBlock();
    const int32_t n = last - first + 1;
    if (n > kMaxColumnRecords || spb <= 0)
        return false;
    const CBandRecord* bands[kMaxColumnRecords];
    const COnsetRecord* onsets[kMaxColumnRecords];
    // Each block is held only while this column's bar is worked out.
    CHeldRecords held[kMaxColumnRecords];
    int holds = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t s = first + i, block = s / spb, within = s % spb;
        int h = 0;
        while (h < holds && held[h].GetBlock() != block)
            ++h;
        if (h == holds) {
            if (!held[h].Hold(*m_cache, block))
                return false;
            ++holds;
        }
        if (within >= held[h].GetCount())
            return false;
        bands[i] = held[h].Bands() + within;
        onsets[i] = held[h].Onsets() + within;
    }
    *bar = BarOf(bands, onsets, n);
    return true;
}

// Works out a bar from copied records, for columns that reach past the last record. The copy
// ranges exclude their end, hence last + 1. The member buffers only grow and are reused by later
// columns.
bool CGUIBeatBuffer::CopyBar(int32_t first, int32_t last, Bar* bar)
{
    const int32_t n = last - first + 1;
    if (n > kMaxColumnRecords)
        return false;
    if (m_onsets.size() < size_t(n)) {
        m_onsets.resize(size_t(n));
        m_bands.resize(size_t(n));
    }
    if (m_cache->CopyOnsetRecords(first, last + 1, m_onsets.data()) <= 0 ||
        m_cache->CopyAnalysisRecords(first, last + 1, m_bands.data()) <= 0)
        return false;
    const CBandRecord* bands[kMaxColumnRecords];
    const COnsetRecord* onsets[kMaxColumnRecords];
    for (int32_t i = 0; i < n; ++i) {
        bands[i] = &m_bands[size_t(i)];
        onsets[i] = &m_onsets[size_t(i)];
    }
    *bar = BarOf(bands, onsets, n);
    return true;
}

namespace {

// One channel of a bar pixel: the weight scaled by the intensity f, cut to 255 (weights are never
// negative; a product that is not a number is full).
inline uint32_t Channel(float f, float weight)
{
    const float x = f * weight;
    return x < 255.0f ? uint32_t(x) : 255u;
}

// Packs the channels as 0xRRGGBB: f = 256 with weights 0.5, 1 and 0 gives 128, 255 and 0, so
// 0x80FF00.
inline uint32_t BarPixel(float f, const float* rgb)
{
    return Channel(f, rgb[0]) << 16 | Channel(f, rgb[1]) << 8 | Channel(f, rgb[2]);
}

}  // namespace

// Works in three passes: choose what each column shows and move the reusable pixels, work out the
// remaining bars, then paint them. The first two run with the cache locked.
void CGUIBeatBuffer::Render()
{
    // Counted up before the blocks are checked, so that a block found changed now is later than
    // both stored pictures.
    ++m_renders;
    const int L = m_strip->GetWidth(), D = m_strip->GetHeight();
    // Taken from the present bitmap but used on the other one after the swap, which relies on
    // SetSize making both the same size.
    const int row = m_strip->GetRowPixels();
    uint32_t* pixels = nullptr;
    const int infoIndex = CColorManager::FindColor(u"kRGBInfoDisplay");
    const uint32_t background = infoIndex >= 0 ? CColorManager::GetColor(infoIndex) & 0xFFFFFF : 0;
    const int32_t c = SubBlockOf(m_playPosition);
    const float step = Step();
    m_drawnStep = step;
    m_incomplete = false;
    m_needsRedraw = false;
    m_keptColumns = 0;
    const int32_t K = m_cache->GetSubBlockCount();
    const int half = L / 2;
    // (Converting to an integer truncates toward zero.)
    auto recordsOf = [&](int o, int32_t* first, int32_t* last) {
        // With c = 1000 and step 2, column 3 lies at 1006 and takes records 1005 and 1006. A
        // centre at 10.5 takes three, 9 to 11, and a centre at 0 takes record 0 alone.
        const float u = float(c) + float(o) * step;
        *first = int32_t(u - 0.75f);
        *last = int32_t(u + 0.75f);
    };
    // Columns -half .. half - 1 (an odd width leaves the last pixel column to the background).
    m_columns.resize(size_t(L));
    m_keys.resize(size_t(L));
    m_cache->Lock();
    // The records of the columns that lie wholly inside the song: they rise with the column.
    int32_t spanFirst = 0, spanLast = -1;
    // Searches inward from both ends. If no column fits inside the song, spanLast stays -1 and
    // `known` becomes false, so the tables are not used.
    for (int o = -half; o <= half - 1; ++o) {
        int32_t first, last;
        recordsOf(o, &first, &last);
        if (first >= 0 && last < K) {
            spanFirst = first;
            break;
        }
    }
    for (int o = half - 1; o >= -half; --o) {
        int32_t first, last;
        recordsOf(o, &first, &last);
        if (first >= 0 && last < K) {
            spanLast = last;
            break;
        }
    }
    const bool known = spanFirst <= spanLast && m_cache->GetSubBlocksPerBlock() > 0;
    if (known)
        CheckKnownBlocks(spanFirst, spanLast, spanLast - spanFirst + 1);
    // What each column shows. Only bars read in place from the checked blocks, and the outside of
    // the song, can be taken over from an earlier picture.
    const int32_t spb = m_cache->GetSubBlocksPerBlock();
    int32_t firstBlock = INT32_MIN, lastBlock = INT32_MIN;
    int firstSince = INT_MAX, lastSince = INT_MAX;
    for (int x = 0; x < L; ++x) {
        ColumnKey& key = m_keys[size_t(x)];
        m_columns[size_t(x)].kind = ColumnKind::kMissing;
        if (x - half > half - 1) {
            key = ColumnKey{};
            continue;
        }
        recordsOf(x - half, &key.first, &key.last);
        if (key.first < 0 || key.first >= K) {
            // All columns outside the song share one key, whatever records they would have had.
            key = ColumnKey{0, 0, ColumnKind::kOutside};
            continue;
        }
        // (A column's records lie in at most two blocks.)
        key.kind = key.last < K && known && key.last > key.first && spb >= kMaxColumnRecords ? ColumnKind::kBar
                                                                                             : ColumnKind::kMissing;
        if (key.kind != ColumnKind::kBar)
            continue;
        // Records rise with the column: the blocks of its first and last records are followed along.
        if (firstBlock == INT32_MIN) {
            firstBlock = key.first / spb;
            lastBlock = key.last / spb;
            firstSince = BlockSince(firstBlock);
            lastSince = BlockSince(lastBlock);
        }
        // The table is asked only when a column enters another block, not for each column.
        while (key.first >= (firstBlock + 1) * spb)
            firstSince = BlockSince(++firstBlock);
        while (key.last >= (lastBlock + 1) * spb)
            lastSince = BlockSince(++lastBlock);
        // A bar is as recent as the newer of the two blocks it draws on.
        key.since = std::max(firstSince, lastSince);
    }
    // The strip scrolled at the same scale: the columns that show what a column of an earlier picture
    // showed move there with their pixels. This render draws into the bitmap of the older picture,
    // taking over from the picture whose columns lie nearest a whole number of columns away.
    int lastShift = 0, olderShift = 0;
    double lastOff = 0.0, olderOff = 0.0;
    const bool fromLast = ShiftFrom(m_picture, c, step, background, &lastShift, &lastOff);
    const bool fromOlder = ShiftFrom(m_olderPicture, c, step, background, &olderShift, &olderOff);
    uint32_t* target = m_olderStrip->GetPixels();
    const size_t targetRow = size_t(m_olderStrip->GetRowPixels());
    if (fromLast || fromOlder) {
        // The older picture is often the better source. If the position rises by one sub-block per
        // render at step 2, the last picture is half a column away but the older one exactly one
        // column. On a tie the last picture is used.
        const bool older = fromOlder && (!fromLast || olderOff < lastOff);
        const int shift = older ? olderShift : lastShift;
        m_keptColumns = KeepColumns(older ? m_olderPicture : m_picture, shift);
        const uint32_t* source = older ? target : m_strip->GetPixels();
        const size_t sourceRow = size_t(older ? m_olderStrip->GetRowPixels() : m_strip->GetRowPixels());
        const int from = std::max(0, -shift), to = std::min(L, L - shift);
        // With the older picture and shift 0 the pixels are already in place. Otherwise source and
        // target may be the same rows, which is why memmove is used. The whole range is moved, and
        // columns that were not kept are painted over below.
        if (m_keptColumns > 0 && (!older || shift != 0))
            for (int y = 0; y < D; ++y)
                std::memmove(target + size_t(y) * targetRow + size_t(from),
                             source + size_t(y) * sourceRow + size_t(from + shift),
                             size_t(to - from) * sizeof(uint32_t));
    }
    for (int x = 0; x < L; ++x) {
        Column& column = m_columns[size_t(x)];
        ColumnKey& key = m_keys[size_t(x)];
        if (column.kind == ColumnKind::kKept || x - half > half - 1)
            continue;
        const int32_t first = key.first, last = key.last;
        if (key.kind == ColumnKind::kOutside) {
            column.kind = ColumnKind::kOutside;
            continue;
        }
        bool drawn;
        if (last >= K) {
            drawn = CopyBar(first, last, &column.bar);
        } else if (known && last > first) {
            KnownBar& entry = KnownBarAt(first, last);
            // Both ends are compared because other columns can map to the same entry.
            if (entry.first == first && entry.last == last) {
                column.bar = entry.bar;
                drawn = true;
            } else {
                drawn = ReadBar(first, last, &column.bar);
                // Only a successful read is stored; a failed one has to be tried again.
                if (drawn)
                    entry = KnownBar{first, last, column.bar};
            }
        } else {
            drawn = ReadBar(first, last, &column.bar);
        }
        if (!drawn) {
            if (m_shownSubBlock != m_drawnSubBlock)
                m_needsRedraw = true;
            // Rendered again on the next pass, until the cache holds the records.
            m_incomplete = true;
            // The column will show plain background, so a later render must not take it over as a
            // bar.
            key.kind = ColumnKind::kMissing;
            continue;
        }
        column.kind = ColumnKind::kBar;
    }
    // The bars are now held by value in m_columns, so painting needs no records and the lock is
    // not kept for it.
    m_cache->Unlock();
    // The bitmap just filled becomes the current one, and the former picture stays intact as the
    // older source.
    std::swap(m_strip, m_olderStrip);
    pixels = m_strip->GetPixels();
    for (int x = 0; x < L; ++x) {
        const Column& column = m_columns[size_t(x)];
        if (column.kind == ColumnKind::kKept)
            continue;
        uint32_t* at = pixels + x;
        int i = 0;
        if (column.kind == ColumnKind::kOutside) {
            for (; i < D; ++i)
                at[size_t(i) * size_t(row)] = kOutsideSong;
            continue;
        }
        if (column.kind == ColumnKind::kBar) {
            const Bar& bar = column.bar;
            const float rgb[3] = {bar.red, bar.green, bar.blue};
            float a = bar.a;
            // Above 1 the intensity is full: one colour for the top of the bar.
            const uint32_t full = a > 1.0f ? BarPixel(256.0f, rgb) : 0;
            // The intensity falls by a fifth per row until it is below 0.2: starting at 1 it
            // colours 8 rows, the last at about 0.21. The first row is painted even at intensity
            // 0, as black. Reversed strips grow from the last row.
            while (i < D) {
                const uint32_t colour = a > 1.0f ? full : BarPixel(256.0f * a, rgb);
                const int y = m_reversed ? D - 1 - i : i;
                at[size_t(y) * size_t(row)] = colour;
                ++i;
                a *= 0.8f;
                if (a < 0.2f)
                    break;
            }
        }
        // Goes on where the bar ended; for a missing column i is still 0 and the whole column is
        // filled.
        for (; i < D; ++i)
            at[size_t(m_reversed ? D - 1 - i : i) * size_t(row)] = background;
    }
    // Drawn after the columns, since both the move and the painting go over the middle.
    DrawMarker(pixels, row, D, L);
    // The marker's columns show the marker, not their records.
    for (int x = std::max(0, L / 2 - 1); x <= std::min(L - 1, L / 2 + 1); ++x)
        m_keys[size_t(x)].kind = ColumnKind::kMissing;
    // Must go together with the swap of the bitmaps, so that each picture keeps describing its own
    // pixels. m_keys gets the replaced picture's array back for reuse.
    std::swap(m_picture, m_olderPicture);
    std::swap(m_keys, m_picture.keys);
    m_picture.valid = true;
    m_picture.render = m_renders;
    m_picture.subBlock = c;
    m_picture.step = step;
    m_picture.reversed = m_reversed;
    m_picture.background = background;
    // Setting both lets Update compare the next position with what was really drawn.
    m_drawnSubBlock = m_shownSubBlock = c;
}
