/*
 * Draws a deck's song overview into an offscreen strip and copies the strip, or just the columns
 * that changed, to the window. Update polls the reader, decoder and cache on each tick and marks
 * either the whole strip or the play head for redrawing; the m_redraw bits carry that choice to
 * Draw. Draw paints the columns first, then the loop tint, then the play head and cue markers.
 * Draw also has BuildFromCache add overview columns the song lacks, from analysis records in the
 * cache. Mouse clicks and drags, and the track search knobs, move the play position.
 */
#include "screens/deck/gui_buffer_overview.h"

#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "deck/virtual_player_manager.h"
#include "screens/deck/gui_deck_target.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/gui_knob.h"
#include "gui/layout_manager.h"
#include "gui/offscreen_bitmap.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "metadata/song_overview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The constructor and destructor both walk this list, so each registration has its matching
// removal.
constexpr int kMessages[] = {kChangedOverview, kSongMarkerChanged, kChangedSongDeck, kTrackSearchSliderA,
                             kTrackSearchSliderB};

// The marker stamp: rows 1..13 of 12 values (0 opaque, 255 clear); row 0 is clear.
constexpr uint8_t kStamp[14][12] = {
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {64, 192, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {0, 0, 64, 192, 255, 255, 255, 255, 255, 255, 255, 255},
    {0, 0, 0, 0, 64, 192, 255, 255, 255, 255, 255, 255},
    {0, 0, 0, 0, 0, 0, 64, 192, 255, 255, 255, 255},
    {0, 0, 0, 0, 0, 0, 0, 0, 64, 192, 255, 255},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 192},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 192},
    {0, 0, 0, 0, 0, 0, 0, 0, 64, 192, 255, 255},
    {0, 0, 0, 0, 0, 0, 64, 192, 255, 255, 255, 255},
    {0, 0, 0, 0, 64, 192, 255, 255, 255, 255, 255, 255},
    {0, 0, 64, 192, 255, 255, 255, 255, 255, 255, 255, 255},
    {64, 192, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
};

// A name the colour manager doesn't know gives black. The top byte is masked off so that results
// are plain 24-bit values, with channels at shifts 16, 8 and 0.
uint32_t NamedColour(const char16_t* name)
{
    const int index = CColorManager::FindColor(name);
    return index >= 0 ? CColorManager::GetColor(index) & 0xFFFFFF : 0;
}

int Channel(uint32_t c, int shift) { return int(c >> shift) & 0xFF; }

}  // namespace

uint32_t CGUIBufferOverview::PaletteColour(uint8_t v)
{
    // Codes past the 216 of the cube (the filler's dark centre row) would overflow a channel: black.
    if (v >= 216)
        return 0;
    // The code is a three-digit base-6 number, one digit per channel in steps of 0x33. For example
    // 100 gives digits 2, 4 and 4, so the colour is 0x66CCCC; 215 gives 0xFFFFFF.
    return uint32_t(v / 36) * 0x33 << 16 | uint32_t((v % 36) / 6) * 0x33 << 8 | uint32_t(v % 6) * 0x33;
}

CGUIBufferOverview::CGUIBufferOverview(bool reverse) : m_reverse(reverse)
{
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
    SetResizable(true);
}

// Delegating first means the messages are registered and the defaults set before the attributes
// are applied.
CGUIBufferOverview::CGUIBufferOverview(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIBufferOverview(false)
{
    SetAttributes(count, names, values);
}

CGUIBufferOverview::~CGUIBufferOverview()
{
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
}

// Both bases get the whole list before "reverse" is looked for here. Null names are skipped, and
// if "reverse" is given twice the last one wins.
void CGUIBufferOverview::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUIElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i)
        if (names[i] && std::u16string_view(names[i]) == u"reverse")
            m_reverse = AttributeIsTrue(values[i]);
}

// Null when there is no manager, so callers test the result before using it.
CTurntableDecoder* CGUIBufferOverview::Decoder() { return m_manager ? GetTurntableDecoder() : nullptr; }

// A resizable direction asks for 24 pixels; a fixed one asks for its present size.
int32_t CGUIBufferOverview::GetLayoutWidth() { return m_resizableH ? 24 : m_bounds.Width(); }
int32_t CGUIBufferOverview::GetLayoutHeight() { return m_resizableV ? 24 : m_bounds.Height(); }

void CGUIBufferOverview::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    // The song runs along the longer side. A square counts as vertical.
    m_horizontal = height < width;
    if (width > 0 && height > 0)
        m_strip = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, width, height), true);
    // A new bitmap holds no picture yet, so Draw may not blit it until a full redraw has filled
    // it.
    m_stripWhole = false;
    SetDirty(true);
}

void CGUIBufferOverview::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    SetDirty(true);
}

bool CGUIBufferOverview::HitTest(const GUIPoint* point) { return m_bounds.Contains(*point); }

void CGUIBufferOverview::SetDirty(bool dirty)
{
    // A container that has just drawn the strip clears it: marking it dirty again here would redraw
    // the strip, and the panel around it, on every tick.
    CGUIElement::SetDirty(dirty);
    // Code that only needs the play head moved calls CGUIElement::SetDirty directly and sets
    // kPlayHead, which avoids the full redraw asked for here.
    if (dirty)
        m_redraw |= kFull;
}

void CGUIBufferOverview::Run()
{
    SetTimeStamp(GetMilliseconds());
    if (m_visible && m_attached && IsWindowShown()) {
        BeginWindowDrawing();
        Draw();
        EndWindowDrawing();
    }
    // The dirty flag is dropped even when the element could not be drawn. The bits in m_redraw
    // stay, so the next Draw still does the work that is owed.
    CGUIElement::SetDirty(false);
}

// Falls back to 44100 when there is no song or its rate is not positive, so conversions from
// milliseconds to frames have a usable rate.
double CGUIBufferOverview::SampleRate() const
{
    CSongInfo* song = const_cast<CGUIBufferOverview*>(this)->GetSongInfo();
    const double rate = song ? song->GetSampleRate() : 0.0;
    return rate > 0.0 ? rate : 44100.0;
}

// The length in frames, as last read from the cache by Update or Draw; not the song info's sample
// count.
double CGUIBufferOverview::SongLength() const { return m_songLength; }

// Maps strip coordinates to a pixel: "along" follows the song, "across" the thickness. On a
// vertical strip, along 10 and across 3 is x 3, y 10. Rows are stepped by the bitmap's own row
// length rather than its width. There is no range check, so callers clip first.
uint32_t* CGUIBufferOverview::Pixel(int along, int across) const
{
    const int x = m_horizontal ? along : across, y = m_horizontal ? across : along;
    return m_strip->GetPixels() + size_t(y) * size_t(m_strip->GetRowPixels()) + size_t(x);
}

bool CGUIBufferOverview::Receive(int message, intptr_t value, void* sender)
{
    CSongInfo* song = GetSongInfo();
    switch (message) {
    case kSongMarkerChanged:
        // The song may be named by the message value or by the sender; either one is enough.
        if (song && (value == reinterpret_cast<intptr_t>(song) || sender == song)) {
            SetDirty(true);
            return true;
        }
        return false;
    case kChangedSongDeck:
    case kChangedSongOnSamplePlayer:  // the sample player panel's overviews hear this one instead
        if (value == m_deckIndex) {
            // The flags tell which columns were handled for the previous song. Keeping them, or
            // the record of the last walk, would make BuildFromCache skip columns of the new one.
            std::fill(std::begin(m_built), std::end(m_built), false);
            m_walkedValid = false;
            m_overviewChanged = false;
            SetDirty(true);
            return true;
        }
        return false;
    case kChangedOverview:
        if (CSongOverview* overview = GetSongOverview(); overview && value == reinterpret_cast<intptr_t>(overview)) {
            SetDirty(true);
            return true;
        }
        return false;
    case kTrackSearchSliderA:
    case kTrackSearchSliderB:
        // Slider A belongs to deck index 0 and slider B to deck index 1; the other deck's slider
        // is ignored.
        if (m_deckIndex == (message == kTrackSearchSliderA ? 0 : 1))
            SearchFromKnob(message == kTrackSearchSliderA ? u"Track Search Slider A" : u"Track Search Slider B");
        return false;
    default:
        return false;
    }
}

void CGUIBufferOverview::SearchFromKnob(const char16_t* knobName)
{
    // A controller's track search strip: its knob's values 0 to 2 are its rest; 5 is the song's start
    // and 122 and above its end.
    auto* knob = gLayoutManager ? dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(knobName)) : nullptr;
    CTurntableDecoder* decoder = Decoder();
    CSongInfo* song = GetSongInfo();
    if (!knob || !decoder || !song || GetDeckSet() != kDefaultDecks || song->GetSampleRate() <= 0)
        return;
    const double b = knob->GetValue();
    // Written as a negated test so that a NaN value is turned away too.
    if (!(b > 2.0))
        return;
    const double lengthMs = song->GetSampleCount() * 1000.0 / song->GetSampleRate();
    // Values between 2 and 5 are raised to 5 and land on the start. A value of 63.5 gives 58.5 /
    // 117 = 0.5, the middle of the song; 122 gives 1.0.
    decoder->SetPlayPositionMs(lengthMs * std::min(1.0, (std::max(5.0, b) - 5.0) / 117.0), false);
    CGUIElement::SetDirty(true);
    m_redraw |= kPlayHead;
}

void CGUIBufferOverview::Update()
{
    // A draw is already owed. Changes that happen meanwhile are not lost, because the stored
    // values stay as they were and are compared again on a later tick.
    if (IsDirty())
        return;
    if (CBufferReader* reader = GetBufferReader()) {
        CTurntableDecoder* decoder = Decoder();
        const bool pending = decoder ? decoder->IsLoopPending() : false;
        const bool active = reader->loopEngaged.load(std::memory_order_relaxed);
        const double start = reader->loopStartMs.load(std::memory_order_relaxed);
        const double end = reader->loopEndMs.load(std::memory_order_relaxed);
        const double cue = decoder ? decoder->GetCuePositionMs() : -1.0;
        // Loop and cue changes are tested before the play position because they can alter any part
        // of the strip and need a full redraw, while a moved play head needs just the columns
        // around it.
        if (pending == m_loopPending && active == m_loopActive && start == m_loopStart && end == m_loopEnd &&
            cue == m_currentCue) {
            // This branch returns early, so the cache checks below run only on ticks where the
            // play position stands still or there is no reader.
            if (reader->GetPlayPositionSamples() != m_lastPlayPosition) {
                CGUIElement::SetDirty(true);
                m_redraw |= kPlayHead;
                return;
            }
        } else {
            m_loopPending = pending;
            m_loopActive = active;
            m_loopStart = start;
            m_loopEnd = end;
            m_currentCue = cue;
            SetDirty(true);
            return;
        }
    }
    if (CScratchDynBuffer* cache = GetDynBuffer()) {
        const double length = cache->GetTotalFrames();
        int32_t first = 0, end = 0;
        cache->GetContiguousRange(&first, &end);
        // A new total length shifts everything drawn to scale. A changed run of present blocks may
        // allow more columns to be built. If both change at once, the run is noticed on a later
        // tick.
        if (length != m_songLength) {
            m_songLength = length;
            SetDirty(true);
        } else if (first != m_runFirst || end != m_runEnd) {
            m_runFirst = first;
            m_runEnd = end;
            SetDirty(true);
        }
    }
}

// While this is off, Draw does not call BuildFromCache and shows just the columns the overview
// already has. Setting the same value again costs no redraw.
void CGUIBufferOverview::SetAutoFill(bool on)
{
    if (on == m_autoFill)
        return;
    m_autoFill = on;
    SetDirty(true);
}

// Adds overview columns whose blocks are all in the cache and returns true if it built at least
// one, which makes Draw repaint everything. The lock is held during the walk except while records
// are copied, so overview state must be checked again after each copy.
bool CGUIBufferOverview::BuildFromCache()
{
    CScratchDynBuffer* cache = GetDynBuffer();
    CSongOverview* overview = GetSongOverview();
    CSongInfo* song = GetSongInfo();
    if (!cache || !overview || !song)
        return false;
    bool built = false;
    m_lock.Lock();
    const int64_t length = int64_t(cache->GetTotalFrames());
    const int blockSize = cache->GetFramesPerBlock(), perBlock = cache->GetSubBlocksPerBlock();
    const BuildInputs inputs{cache, overview, song, length, blockSize, perBlock};
    if (m_walkedValid && inputs == m_walked) {
        // The cache's run is the present stretch around the play block. While the play block lies in
        // the run the last walk saw and neither block beside that run is present, today's run lies
        // within it: every column it holds was built then.
        const int32_t play = cache->GetPlayBlock();
        if (play >= m_walkedFirst && play < m_walkedEnd && !cache->IsPresent(m_walkedFirst - 1) &&
            !cache->IsPresent(m_walkedEnd)) {
            m_lock.Unlock();
            return false;
        }
    }
    int32_t first = 0, end = 0;
    cache->GetContiguousRange(&first, &end);
    bool failed = false;
    if (length > 0 && end > first && blockSize > 0 && perBlock > 0) {
        // The run is counted in blocks but column ranges are in sub-blocks. With 8 sub-blocks per
        // block, blocks 2 to 5 (end excluded) become sub-blocks 16 to 40.
        const int64_t runFirst = int64_t(first) * perBlock, runEnd = int64_t(end) * perBlock;
        for (int column = 0; column < 240; ++column) {
            if (m_built[column])
                continue;
            // A column the song already has (stored, or written by the deck's filler) stays as it is.
            if (overview->HasColumn(column)) {
                m_built[column] = true;
                continue;
            }
            int position = column, from = 0, to = 0;
            CSongOverview::GetColumnBlockRange(&position, &from, &to, length, blockSize, perBlock);
            // A column is built only from a complete range. One that reaches outside the run stays
            // unmarked and is tried again on a later walk.
            if (position < 0 || from < runFirst || to > runEnd || to <= from)
                continue;
            const size_t count = size_t(to - from);
            // The buffers only grow and are reused from column to column, so use count, not their
            // size.
            if (m_bands.size() < count) {
                m_bands.resize(count);
                m_levels.resize(count);
            }
            // The filler is not held up by the copy.
            m_lock.Unlock();
            const bool copied = cache->CopyAnalysisRecords(from, to, m_bands.data()) > 0 &&
                                cache->CopyLevelRecords(from, to, m_levels.data()) > 0;
            m_lock.Lock();
            if (!copied) {
                // The column stays unmarked, and the walk is later recorded as not valid, so the
                // next call can't take the early return and tries again.
                failed = true;
                continue;
            }
            // The lock was open during the copy, so the column may have been written in the
            // meantime. That version is kept.
            if (overview->HasColumn(column)) {
                m_built[column] = true;
                continue;
            }
            m_overviewChanged |= overview->BuildColumnAtRate(reinterpret_cast<float*>(m_bands.data()),
                                                             reinterpret_cast<const uint16_t*>(m_levels.data()),
                                                             int(count), column, SampleRate());
            m_built[column] = true;
            built = true;
        }
    }
    m_walked = inputs;
    m_walkedFirst = first;
    m_walkedEnd = end;
    m_walkedValid = !failed;
    m_lock.Unlock();
    return built;
}

// Paints one column bare: the background or a time tick over the full thickness, then, if both
// neighbouring overview columns are given, their blended colours over the middle four fifths. x is
// the weight of c1, from 0 to 1.
void CGUIBufferOverview::DrawColumn(int a, const uint8_t* c0, const uint8_t* c1, double x, double minutes,
                                    uint32_t background)
{
    const int L = Length(), T = Thickness();
    auto t = [&](int col) { return int64_t(std::trunc(double(col) * minutes / double(L))); };
    // A full minute marks one column and every fifth minute marks three. With 10 minutes over 600
    // columns, column 59 is a tick because column 60 starts minute 1, and columns 297 to 299 are
    // ticks because column 300 starts minute 5. A length of 0 minutes gives no ticks.
    const bool tick = t(a + 3) / 5 > t(a) / 5 || t(a + 1) > t(a);
    uint32_t base = background;
    if (tick) {
        base = 0;
        for (int shift : {16, 8, 0})
            base |= uint32_t(std::min(255, Channel(background, shift) + 0x44)) << shift;
    }
    for (int j = 0; j < T; ++j)
        *Pixel(a, j) = base;
    if (!c0 || !c1)
        return;
    const int o = T * 4 / 5;
    const int offset = (T - o) / 2;
    // Pixels per overview value. At a thickness of 40 the picture takes 32 rows from row 4, with 2
    // pixels per value, so row 5 of it lies halfway between values 2 and 3.
    const double u = double(o) / 16.0;
    // On tick columns the picture is also moved towards white, by 68/255 or about 27 percent, so
    // that the tick shows through it.
    const int w = tick ? 68 * 257 : 0;
    auto colourOf = [&](uint8_t v) { return v == 1 ? background : PaletteColour(v); };
    for (int j = 0; j < o; ++j) {
        const double p = double(j) / u;
        const int k0 = int(std::floor(p)), k1 = int(std::ceil(p));
        // Values are numbered 0 to 15, and there is none after the last to blend with. At 32 rows,
        // row 31 needs value 16, so it keeps the base colour.
        if (k1 >= 16)
            break;
        const double f = p - k0, e = x;
        const uint32_t C00 = colourOf(c0[k0]), C01 = colourOf(c0[k1]), C10 = colourOf(c1[k0]), C11 = colourOf(c1[k1]);
        uint32_t mix = 0;
        for (int shift : {16, 8, 0}) {
            const double v00 = Channel(C00, shift), v01 = Channel(C01, shift), v10 = Channel(C10, shift),
                         v11 = Channel(C11, shift);
            // Bilinear blend: f weighs the two values across the thickness, e the two overview
            // columns.
            const double v = v00 + (v01 - v00) * f + (v10 - v00) * e + (v11 - v01 - v10 + v00) * e * f;
            mix |= uint32_t(std::clamp(int(std::trunc(v)), 0, 255)) << shift;
        }
        // A blend that comes out exactly black is shown as the background.
        if (mix == 0)
            mix = background;
        uint32_t out = 0;
        for (int shift : {16, 8, 0})
            out |= uint32_t((255 * w + Channel(mix, shift) * (65535 - w)) >> 16) << shift;
        const int across = m_reverse ? T - 1 - (offset + j) : offset + j;
        *Pixel(a, across) = out;
    }
}

// Keeps each column's bare pixels with the inputs they were made from and copies them back while
// those inputs are the same. The result matches DrawColumn's.
void CGUIBufferOverview::DrawColumnCached(int a, const uint8_t* c0, const uint8_t* c1, double x, double minutes,
                                          uint32_t background)
{
    const int L = Length(), T = Thickness();
    // A changed length, thickness or direction makes every stored column wrong, so all of them are
    // dropped.
    if (L != m_cachedLength || T != m_cachedThickness || m_reverse != m_cachedReverse) {
        m_columnInputs.assign(size_t(std::max(L, 0)), ColumnInputs{});
        m_columnPixels.assign(size_t(std::max(L, 0)) * size_t(std::max(T, 0)), 0);
        m_cachedLength = L;
        m_cachedThickness = T;
        m_cachedReverse = m_reverse;
    }
    if (a < 0 || a >= L) {
        DrawColumn(a, c0, c1, x, minutes, background);
        return;
    }
    ColumnInputs& inputs = m_columnInputs[size_t(a)];
    const bool have = c0 && c1;
    uint32_t* pixels = m_columnPixels.data() + size_t(a) * size_t(T);
    // x depends on the column and the length only; the column's position fixes it.
    if (inputs.valid && inputs.have == have && inputs.minutes == minutes && inputs.background == background &&
        (!have || (std::memcmp(inputs.c0, c0, 16) == 0 && std::memcmp(inputs.c1, c1, 16) == 0))) {
        for (int j = 0; j < T; ++j)
            *Pixel(a, j) = pixels[j];
        return;
    }
    DrawColumn(a, c0, c1, x, minutes, background);
    inputs.valid = true;
    inputs.have = have;
    inputs.minutes = minutes;
    inputs.background = background;
    if (have) {
        std::memcpy(inputs.c0, c0, 16);
        std::memcpy(inputs.c1, c1, 16);
    }
    // Stored before Draw adds the loop tint and markers. Restoring a column therefore also wipes
    // an old play head from it.
    for (int j = 0; j < T; ++j)
        pixels[j] = *Pixel(a, j);
}

// Mixes the colour half and half into the columns between two frame positions, limited to
// first..last. With 1,000,000 frames over 500 columns, frame 250,000 falls on column 125. The end
// column is not included. Tinting the same column twice would deepen the colour, so columns must
// be freshly drawn first.
void CGUIBufferOverview::TintRegion(double from, double to, uint32_t colour, int first, int last)
{
    CSongInfo* song = GetSongInfo();
    const double count = song ? song->GetSampleCount() : 0.0;
    if (count <= 0.0)
        return;
    const int L = Length(), T = Thickness();
    auto column = [&](double frames) { return int(std::trunc(L * std::clamp(frames / count, 0.0, 1.0))); };
    const int a = std::max(column(from), first), b = std::min(column(to), last + 1);
    for (int i = a; i < b; ++i)
        for (int j = 0; j < T; ++j) {
            uint32_t* p = Pixel(i, j);
            uint32_t out = 0;
            for (int shift : {16, 8, 0})
                out |= uint32_t((Channel(*p, shift) + Channel(colour, shift)) / 2) << shift;
            *p = out;
        }
}

void CGUIBufferOverview::DrawLoop(int first, int last)
{
    CBufferReader* reader = GetBufferReader();
    if (!reader || m_loopPending)
        return;
    const double rate = SampleRate();
    const double s = reader->loopStartMs.load(std::memory_order_relaxed) * rate / 1000.0;
    const double e = reader->loopEndMs.load(std::memory_order_relaxed) * rate / 1000.0;
    const double p = m_lastPlayPosition;
    // Start before end is a complete loop, coloured by whether it is engaged. An equal start and
    // end above zero is tinted from there to the play head. Both at zero draws nothing.
    if (s < e)
        TintRegion(s, e, NamedColour(reader->loopEngaged.load() ? u"kRGBLoopOnColor" : u"kRGBLoopOffColor"), first,
                   last);
    else if (s == e && e > 0.0)
        TintRegion(s, p, NamedColour(u"kRGBLoopOnColor"), first, last);
}

// Blends the 13-column stamp in around a position given in frames, from the near or far edge. The
// six columns on each side match the windows Draw repaints around the play head.
void CGUIBufferOverview::DrawMarker(double position, uint32_t colour, bool fromFarEdge, int first, int last)
{
    const double length = SongLength();
    if (length <= 0.0)
        return;
    const int L = Length(), T = Thickness();
    const double z = double(L) * std::clamp(position / length, 0.0, 1.0);
    const int whole = int(std::trunc(z));
    // The fraction of a column, used to blend neighbouring stamp rows so that a marker moves
    // smoothly. At z = 100.5, y is 127; the outermost pixel at column 94 gets (64 * 128 + 255 *
    // 127) >> 8 = 158, mostly clear.
    const int y = int(std::trunc(255.0 * (z - whole)));
    for (int i = 0; i <= 12; ++i) {
        const int col = whole - 6 + i;
        if (col < 0 || col >= L || col < first || col > last)
            continue;
        for (int j = 0; j < 12 && j < T; ++j) {
            const int a = (kStamp[i + 1][j] * (255 - y) + kStamp[i][j] * y) >> 8;
            uint32_t* p = Pixel(col, fromFarEdge ? T - 1 - j : j);
            uint32_t out = 0;
            for (int shift : {16, 8, 0})
                out |= uint32_t(((255 - a) * Channel(colour, shift) + a * Channel(*p, shift)) >> 8) << shift;
            *p = out;
        }
    }
}

// Draw compares this set with the one saved at the last full redraw, to see whether the stored
// picture still has the right colours.
CGUIBufferOverview::StripColours CGUIBufferOverview::CurrentColours()
{
    return StripColours{NamedColour(u"kRGBInfoDisplay"), NamedColour(u"kRGBTrackOverviewPlayhead"),
                        NamedColour(u"kRGBLoopOnColor"), NamedColour(u"kRGBLoopOffColor")};
}

bool CGUIBufferOverview::CoversBounds()
{
    return m_strip && m_horizontal == (m_bounds.Height() < m_bounds.Width()) &&
           m_strip->GetWidth() == m_bounds.Width() && m_strip->GetHeight() == m_bounds.Height();
}

void CGUIBufferOverview::Draw()
{
    // Without a full draw the window still shows the strip's last copy: only what changed is copied.
    const bool placePainted = m_fullDraw;
    if (m_fullDraw) {
        // The container painted over the strip's place. The strip is blitted whole, so it is drawn
        // again in full only when it does not hold a whole picture in today's colours.
        if (!m_stripWhole || CurrentColours() != m_wholeColours)
            m_redraw |= kFull;
        m_fullDraw = false;
    }
    // No bitmap fits the present orientation. The bits in m_redraw are kept for a later draw.
    if (!m_strip || m_horizontal != (m_bounds.Height() < m_bounds.Width())) {
        CGUIElement::SetDirty(false);
        return;
    }
    const int L = Length();
    CSongInfo* song = GetSongInfo();
    const double minutes = song && song->IsInfoRead() && song->GetSampleRate() > 0
                               ? song->GetSampleCount() / song->GetSampleRate() / 60.0
                               : 0.0;
    CScratchDynBuffer* cache = GetDynBuffer();
    CBufferReader* reader = GetBufferReader();
    // Columns new to the song's overview are drawn at once.
    if (cache && m_autoFill && BuildFromCache())
        m_redraw |= kFull;
    const bool full = (m_redraw & kFull) != 0;
    if (full && reader) {
        // What a full redraw shows is what the next update compares with.
        CTurntableDecoder* decoder = Decoder();
        m_loopPending = decoder ? decoder->IsLoopPending() : false;
        m_loopActive = reader->loopEngaged.load(std::memory_order_relaxed);
        m_loopStart = reader->loopStartMs.load(std::memory_order_relaxed);
        m_loopEnd = reader->loopEndMs.load(std::memory_order_relaxed);
        m_currentCue = decoder ? decoder->GetCuePositionMs() : -1.0;
    }
    // The strip columns [first, last] drawn again, for the copy to the window; without a cache, all
    // or none.
    int changedColumns[2][2] = {{0, L - 1}, {0, -1}};
    int changed = full ? 1 : 0;
    if (!cache) {
        if (full)
            m_strip->Fill(NamedColour(u"kRGBInfoDisplay"));
    } else {
        m_songLength = cache->GetTotalFrames();
        auto columnOf = [&](double frames) {
            return m_songLength > 0.0 ? std::clamp(int(std::trunc(frames / m_songLength * L)), 0, L) : 0;
        };
        const int oldColumn = columnOf(m_lastPlayPosition);
        const double now = reader ? reader->GetPlayPositionSamples() : m_lastPlayPosition;
        const int newColumn = columnOf(now);
        // Full: every column; else the 13 around the old and the new play head.
        int windows[2][2] = {{0, L - 1}, {0, -1}};
        // Without a cache the strip counts as a single area; here the loop below counts the
        // windows it really draws.
        changed = 0;
        if (!full) {
            windows[0][0] = oldColumn - 6;
            windows[0][1] = oldColumn + 6;
            windows[1][0] = newColumn - 6;
            windows[1][1] = newColumn + 6;
            // Overlapping or touching windows are drawn once: a column drawn again comes out the same.
            if (windows[1][0] <= windows[0][1] + 1 && windows[0][0] <= windows[1][1] + 1) {
                windows[0][0] = std::min(windows[0][0], windows[1][0]);
                windows[0][1] = std::max(windows[0][1], windows[1][1]);
                windows[1][0] = 0;
                windows[1][1] = -1;
            }
        }
        CSongOverview* overview = GetSongOverview();
        const uint32_t background = NamedColour(u"kRGBInfoDisplay");
        // Set after the old column has been worked out and before DrawLoop, which reads it as the
        // play head's present place.
        m_lastPlayPosition = now;
        for (auto& window : windows) {
            const int first = std::max(0, window[0]), last = std::min(L - 1, window[1]);
            if (first > last)
                continue;
            changedColumns[changed][0] = first;
            changedColumns[changed][1] = last;
            ++changed;
            const double scale = double(L) / 240.0;
            for (int i = first; i <= last; ++i) {
                // Finds the two of the 240 overview columns to blend. On a strip of 480, column 5
                // gives 2.5, so columns 2 and 3 in equal parts. Column 479 would need overview
                // column 240, so it is drawn without a picture.
                const double h = double(i) / scale;
                const int c0 = int(std::floor(h)), c1 = int(std::ceil(h));
                uint8_t a[16], b[16];
                const bool have = overview && c1 < 240 && overview->CopyColumn(c0, a) && overview->CopyColumn(c1, b);
                DrawColumnCached(i, have ? a : nullptr, have ? b : nullptr, h - c0, minutes, background);
                ++m_columnsDrawn;
            }
            // The order matters: the tint needs fresh columns under it, and each marker covers
            // what was drawn before it. The play head and the cue markers point in from opposite
            // edges.
            DrawLoop(first, last);
            if (reader)
                DrawMarker(now, NamedColour(u"kRGBTrackOverviewPlayhead"), m_reverse, first, last);
            if (song && song->IsInfoRead()) {
                // Copies of the five main cue points, drawn from the earliest start (equal starts in
                // number order).
                CSongInfo::MarkerValues cues[5];
                for (int k = 0; k < 5; ++k)
                    cues[k] = song->ReadCuePoint(k);
                std::stable_sort(std::begin(cues), std::end(cues),
                                 [](const CSongInfo::MarkerValues& a, const CSongInfo::MarkerValues& b) {
                                     const bool as = a.start != -1, bs = b.start != -1;
                                     return as != bs ? as : as && a.start < b.start;
                                 });
                const double rate = SampleRate();
                for (const CSongInfo::MarkerValues& cue : cues)
                    if (cue.kind != CSongMarker::kUnset && cue.start != -1)
                        DrawMarker(cue.start * rate / 1000.0, cue.color & 0xFFFFFF, !m_reverse, first, last);
                CTurntableDecoder* decoder = Decoder();
                const double cue = decoder ? decoder->GetCuePositionMs() : 0.0;
                // The decoder's own cue is drawn last, in white, over the stored cue points. A
                // position of zero or below is not shown.
                if (cue > 0.0)
                    DrawMarker(cue * rate / 1000.0, 0xFFFFFF, !m_reverse, first, last);
            }
        }
    }
    if (full) {
        // Partial redraws leave this flag alone, since they only refresh columns in a strip that
        // is already whole.
        m_stripWhole = true;
        m_wholeColours = CurrentColours();
    }
    m_redraw = 0;
    // When the container has painted over the element, the whole strip must be copied even if only
    // a few of its columns were redrawn.
    if (full || placePainted) {
        m_strip->DrawAt(m_bounds.left, m_bounds.top);
    } else {
        for (int k = 0; k < changed; ++k) {
            const int first = changedColumns[k][0], count = changedColumns[k][1] - first + 1;
            if (m_horizontal)
                m_strip->DrawPart(m_bounds.left + first, m_bounds.top, count, m_bounds.Height(), first, 0);
            else
                m_strip->DrawPart(m_bounds.left, m_bounds.top + first, m_bounds.Width(), count, 0, first);
        }
    }
    CGUIElement::SetDirty(false);
}

// Moves the play position to the point's place along the strip. The distance is clamped to the
// strip, so points beyond an end give the song's start or end. On a strip of 500, pixel 125 of a
// 240,000 ms song gives 60,000 ms.
void CGUIBufferOverview::Seek(const GUIPoint* point)
{
    CTurntableDecoder* decoder = Decoder();
    CSongInfo* song = GetSongInfo();
    const int L = Length();
    if (!m_seekEnabled || !decoder || !song || L <= 0)
        return;
    const int along = m_horizontal ? point->h - m_bounds.left : point->v - m_bounds.top;
    const double d = std::clamp(along, 0, L);
    const double lengthMs = song->GetSampleRate() > 0 ? song->GetSampleCount() * 1000.0 / song->GetSampleRate() : 0.0;
    decoder->SetPlayPositionMs(lengthMs * d / double(L), false);
    decoder->ResyncSlip();
    decoder->GetSlicer().Resync();
    decoder->SetResyncPending(true);
    // The base version is called so that just the play head is redrawn, not the whole strip.
    CGUIElement::SetDirty(true);
    m_redraw |= kPlayHead;
}

bool CGUIBufferOverview::MouseDown(const GUIPoint* point, uint32_t)
{
    if (m_bounds.Contains(*point))
        Seek(point);
    return false;
}

// Unlike MouseDown there is no bounds test, so a drag that leaves the element goes on seeking,
// held at the ends by Seek.
bool CGUIBufferOverview::MouseDrag(const GUIPoint* point)
{
    Seek(point);
    return false;
}

bool CGUIBufferOverview::Drop(CGUIDragonDrop* drag, const GUIPoint*)
{
    // The item lives on the stack, so the pointer handed on is good only for the length of the
    // call.
    const CDeckDropItem item = DeckDropItemOf(drag);
    LoadDroppedItem(&item);
    return true;
}
