/*
 * Shows one deck's song as a waveform that scrolls past a play marker, and lets the mouse drag it
 * to scratch. The song is cut into numbered columns of equal length, and column n is kept in a
 * ring bitmap at slot n modulo the view length, so a small move renders just the columns that came
 * into view. Update compares the deck's state with what was last drawn and marks the element
 * dirty; Draw then renders the whole ring, scrolls it or leaves it, and copies it to the screen.
 * SetTrack, SetSampleBuffer and SetSize must have supplied song, reader, cache and ring before a
 * waveform appears; until then an empty picture, or nothing, is drawn. The thickness divisor and
 * the waveform view are static, so a change to them reaches the other displays too.
 */
#include "screens/deck/gui_buffer.h"

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "controls/grid_edit_control.h"
#include "deck/virtual_player_manager.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "foundation/drawing.h"
#include "foundation/preferences.h"
#include "gui/color_manager.h"
#include "gui/offscreen_bitmap.h"
#include "gui/tool_tips.h"
#include "metadata/song_info.h"
#include "screens/deck/waveform_palette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Displays by deck index, not owned. SetAttributes enters a display here and the destructor takes
// it out; when two displays bind the same deck, the later one holds the entry.
CGUIBuffer* CGUIBuffer::s_deckDisplays[kDeckDisplays] = {};
// 0 renders density columns from level and band records; any other value renders band bars from
// the band records alone. LoadWaveformView keeps it to 0 or 1.
int CGUIBuffer::s_waveformView = 0;
// Divides the natural thickness in the layout getters, so 1 is full thickness and 2 is half. It
// must not be 0.
int CGUIBuffer::s_divisor = 2;
// The divisor to go back to when kForceFullWaveforms is switched off. SetWaveformWidth updates it,
// SetSharedDivisor does not.
int CGUIBuffer::s_savedDivisor = 2;
bool CGUIBuffer::s_highlightTint = false;
// Whether horizontal waveforms may have full thickness: 1 allows it, 2 allows it when the window
// content is at least 900 high, other values refuse it.
int CGUIBuffer::s_horizontalPolicy = 1;

namespace {

// Init registers this list and the destructor unregisters the same one, so a message handled in
// Receive has to be added here to arrive.
constexpr int kMessages[] = {kSongMarkerChanged,   kUpdateColors,   kJogWheelInA,      kJogWheelInB,
                             kJogWheelOutA,        kJogWheelOutB,   kBufferSize,       kUpdateLoopPanel,
                             kHorizontalWaveforms, kConnectedMode,  kDisconnectedMode, kNS6Mode,
                             kForceFullWaveforms,  kUpdateWaveforms};

// An unknown name gives 0, which is black. The mask drops the top byte, so the result can be
// compared and stored as a plain RGB value.
uint32_t NamedColour(const char16_t* name)
{
    const int index = CColorManager::FindColor(name);
    return index >= 0 ? CColorManager::GetColor(index) & 0xFFFFFF : 0;
}

// The position in this array is the index into m_eq, as Handle uses it.
constexpr int kEQEvents[3] = {kDeckEQHi, kDeckEQMid, kDeckEQLo};

// A modulo that stays in 0..b-1 for negative a, needed because columns before the song's start
// have negative numbers: for a = -3 and b = 10, C++ gives -3, and adding 10 and reducing again
// gives 7. b must be positive.
int64_t FloorMod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

}  // namespace

CGUIBuffer::CGUIBuffer(const char16_t* keyPrefix, bool horizontal) : CUserIOMessageReceiver(0, nullptr)
{
    Init(keyPrefix, horizontal);
}

CGUIBuffer::CGUIBuffer(int count, const char16_t* const* names, const char16_t* const* values)
    : CUserIOMessageReceiver(0, nullptr)
{
    Init(nullptr, true);
    SetAttributes(count, names, values);
}

void CGUIBuffer::Init(const char16_t* keyPrefix, bool horizontal)
{
    // The prefix has to be in place before LoadSettings below, which builds its preference key
    // from it.
    if (keyPrefix)
        m_keyPrefix = keyPrefix;
    m_horizontal = horizontal;
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
    CWaveformPalette::Build();
    LoadColours();
    // The sorted list points into this object's own marker array, so it owns nothing and must not
    // outlive the display.
    for (int i = 0; i < kMarkerCount; ++i)
        m_sortedMarkers[i] = &m_markers[i];
    m_divisor = s_divisor;
    LoadSettings();
}

// Copies the named colours into members, so drawing needs no lookup by name for them. They go
// stale when the profile changes, which is why kUpdateColors calls this again.
void CGUIBuffer::LoadColours()
{
    m_loopOnColour = NamedColour(u"kRGBLoopOnColor");
    m_loopOffColour = NamedColour(u"kRGBLoopOffColor");
    // The order is the index into m_slicerColours; moving a name here changes which part of the
    // slicer takes that colour.
    static const char16_t* const kSlicerNames[14] = {u"kRGBSlicerStandardColor",
                                                     u"kRGBSlicerLoopColor",
                                                     u"kRGBSlicerFollowColor",
                                                     u"kRGBSlicerDomainOddColor",
                                                     u"kRGBSlicerDomainEvenColor",
                                                     u"kRGBSlicerDomainOddLoopedColor",
                                                     u"kRGBSlicerDomainEvenLoopedColor",
                                                     u"kRGBSlicerDomainOddFollowColor",
                                                     u"kRGBSlicerDomainEvenFollowColor",
                                                     u"kRGBSlicerDomainEndingsStandardColor",
                                                     u"kRGBSlicerDomainEndingsLoopColor",
                                                     u"kRGBSlicerPlayheadColor",
                                                     u"kRGBSlicerStandardGhostPlayheadColor",
                                                     u"kRGBSlicerLoopGhostPlayheadColor"};
    for (int i = 0; i < 14; ++i)
        m_slicerColours[i] = NamedColour(kSlicerNames[i]);
}

CGUIBuffer* CGUIBuffer::GetDeckDisplay(int deck)
{
    return deck >= 0 && deck < kDeckDisplays ? s_deckDisplays[deck] : nullptr;
}

CGUIBuffer::~CGUIBuffer()
{
    SaveSettings();
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
    // Deck -1 registers nothing, so this call only removes the receivers of the deck followed
    // until now.
    RegisterEQEvents(-1, 0);
    // The deck forgets its display, so it never binds a freed one.
    if (m_displayedDeck >= 0 && s_deckDisplays[m_displayedDeck] == this)
        s_deckDisplays[m_displayedDeck] = nullptr;
    if (m_song)
        m_song->Release();
}

// ---- Binding

void CGUIBuffer::SetTrack(CSongInfo* song, CBufferReader* reader)
{
    // The new song is referenced before the old one is released: when the same song is bound
    // again, releasing first could drop its last reference. The reader is just stored; the display
    // does not own it.
    if (song)
        song->AddRef();
    if (m_song)
        m_song->Release();
    m_song = song;
    m_reader = reader;
    // Loop columns and times belong to the old song. The times go back to -2.0, a value below any
    // position in a song, and ComputeCentre clamps such a value to 0.
    m_loopStartColumn = m_loopEndColumn = 0;
    m_loopActive = false;
    m_loopStartMs = m_loopEndMs = -2.0;
    if (!song)
        m_scrollDelta = 0;
    m_needsFullRedraw = true;
    SetDirty(true);
    RequestLayout(false);
}

void CGUIBuffer::SetSampleBuffer(CScratchDynBuffer* cache)
{
    m_cache = cache;
    m_needsFullRedraw = true;
    SetDirty(true);
}

// Null without a player manager, so callers test the result before each use.
CTurntableDecoder* CGUIBuffer::Decoder() { return m_manager ? GetTurntableDecoder() : nullptr; }

// ---- Geometry

int CGUIBuffer::Length() const { return m_horizontal ? m_drawRect.Width() : m_drawRect.Height(); }
int CGUIBuffer::Thickness() const { return m_horizontal ? m_drawRect.Height() : m_drawRect.Width(); }

// Falls back to 44100 without a song or when the song has no rate yet, so the divisions by this
// value stay defined.
double CGUIBuffer::SampleRate() const
{
    const double rate = m_song ? m_song->GetSampleRate() : 0.0;
    return rate > 0.0 ? rate : 44100.0;
}

// Converts frames to sub-blocks and divides by the sub-blocks in one column. With 8 sub-blocks per
// 4096 frames, zoom 1 and scale 1.0, frame 10000 is sub-block 19.53 and so column 19. Without a
// usable cache it returns 0.
int64_t CGUIBuffer::ColumnOfFrame(double frames, double scale) const
{
    if (!m_cache || m_cache->GetFramesPerBlock() <= 0)
        return 0;
    const double k = double(m_zoom) * scale;
    const double subBlocks = frames * m_cache->GetSubBlocksPerBlock() / m_cache->GetFramesPerBlock();
    // Floor, not truncation: with 512 frames per column, frame -100 belongs to column -1.
    // Truncation would put it in column 0 and make that column twice as wide.
    return int64_t(std::floor(subBlocks / k));
}

// Uses the scale of the picture in the ring, not the deck's current speed, so the result matches
// the columns already drawn.
int64_t CGUIBuffer::ColumnOfMs(double ms) const { return ColumnOfFrame(ms * SampleRate() / 1000.0, m_columnScale); }

// The deck's speed without its sign, used as the column scale: at double speed a column covers
// twice as much song. Playing backwards keeps the same scale, and without a decoder the scale is
// 1.0.
double CGUIBuffer::CurrentVelocity()
{
    CTurntableDecoder* decoder = Decoder();
    double v = decoder ? std::fabs(decoder->GetVelocity()) : 1.0;
    // A column must stay wider than nothing.
    return std::max(v, 0.01);
}

// Sets the play position in frames. Update and Draw both call it, so a draw uses the position of
// that moment and not the one of the last tick.
void CGUIBuffer::ReadPlayPosition()
{
    // The grid-edit deck's lane is marked; in freeze mode its view stays at the frozen position.
    const bool gridEditHere = m_deckIndex >= 0 && CUserIOGridEditControl::GetGridEditDeck() == m_deckIndex;
    if (gridEditHere != m_gridEditHere) {
        m_gridEditHere = gridEditHere;
        m_needsFullRedraw = true;
    }
    if (gridEditHere && CUserIOGridEditControl::IsFreezeMode() && m_song != nullptr) {
        // The frozen position is in seconds, hence the multiplication by the sample rate.
        m_playPosition = CUserIOGridEditControl::GetFrozenPosition() * m_song->GetSampleRate();
        return;
    }
    m_playPosition = m_reader ? m_reader->GetDisplayPositionSamples() : 0.0;
}

bool CGUIBuffer::IsFrozenHere() const
{
    return m_deckIndex >= 0 && CUserIOGridEditControl::IsFreezeMode() &&
           CUserIOGridEditControl::GetGridEditDeck() == m_deckIndex;
}

// Returns the column the view is centred on and sets m_markerOffset as a side effect. Normally
// that is the play column with offset 0. While a loop point is adjusted it is that point: with
// play at column 1200 and the loop point at 1000, the marker is drawn 200 columns after the
// middle.
int64_t CGUIBuffer::ComputeCentre(double scale)
{
    const int64_t play = ColumnOfFrame(m_playPosition, scale);
    if (!m_loopInAdjust && !m_loopOutAdjust) {
        m_markerOffset = 0;
        return play;
    }
    // The view centres on the loop point being moved; the play marker moves by the difference.
    bool useEnd;
    // With both adjustments on, the one switched on last wins. With one on, that one is used even
    // if m_lastAdjustWasOut still names the other.
    if (m_lastAdjustWasOut)
        useEnd = m_loopOutAdjust;
    else
        useEnd = !m_loopInAdjust;
    const double ms = useEnd ? m_loopEndMs : m_loopStartMs;
    const int64_t centre = ColumnOfFrame(std::max(ms, 0.0) * SampleRate() / 1000.0, scale);
    m_markerOffset = play - centre;
    return centre;
}

// Returns the first pixel of column n in the ring and the distance to its next pixel: a whole row
// when horizontal, one pixel when vertical. The renderers can then draw both orientations with the
// same loop. Needs a ring, and so a length above 0.
uint32_t* CGUIBuffer::ColumnPixels(int64_t n, int* step) const
{
    const int L = Length();
    const int slot = int(FloorMod(n, L));
    uint32_t* pixels = m_ring->GetPixels();
    const int row = m_ring->GetRowPixels();
    if (m_horizontal) {
        *step = row;
        return pixels + slot;
    }
    *step = 1;
    return pixels + size_t(slot) * size_t(row);
}

uint32_t CGUIBuffer::EmptyColour() const
{
    if (s_highlightTint && m_highlighted)
        return WaveformColumn::kHighlightEmpty;
    return NamedColour(u"kRGBInfoDisplay");
}

// Gathers what the column renderers need to know. The render passes call it once and keep the
// result in m_style, so all columns of a pass look alike and the colour lookup is not repeated per
// column.
WaveformColumnStyle CGUIBuffer::Style() const
{
    WaveformColumnStyle s;
    s.thickness = Thickness();
    s.divisor = m_divisor;
    s.colourMode = m_colourMode;
    s.gridEdit = m_gridEditHere;
    s.highlightTint = s_highlightTint && m_highlighted;
    s.empty = EmptyColour();
    return s;
}

// ---- Rendering

void CGUIBuffer::RenderColumn(int64_t n, std::vector<CLevelRecord>& levels, std::vector<CBandRecord>& bands)
{
    int step;
    uint32_t* pixel = ColumnPixels(n, &step);
    const WaveformColumnStyle& style = m_style;
    const double k = SubBlocksPerColumn();
    // Column n covers the sub-blocks from a = n * k to a + k. Both are fractional in general, so
    // the averaging functions receive a and k as well as the records.
    const double a = double(n) * k;
    ++m_stats.columnsRendered;
    // A column that starts before the song or reaches its last sub-block is painted as outside. It
    // returns here without asking for another render, since waiting would not bring any records.
    if (a < 0.0 || a + k >= double(m_cache->GetSubBlockCount())) {
        WaveformColumn::FillColumn(pixel, step, WaveformColumn::kOutOfRange, style);
        return;
    }
    // The ranges are half open and include the partly covered sub-blocks. With k = 2.5 and n = 3,
    // a is 7.5: first is 7 and bandEnd is 11, so band records 7 to 10 are read; levelEnd is 12,
    // one level record more.
    const int32_t first = int32_t(std::trunc(a));
    const int32_t bandEnd = int32_t(std::trunc(a + k + 1.0));
    float averaged[2 * kBands];
    bool ok = false;
    if (s_waveformView == 0) {
        const int32_t levelEnd = int32_t(std::trunc(a + k + 2.0));
        // The scratch vectors only grow, so after the first columns a pass normally runs without
        // allocating.
        if (levels.size() < size_t(levelEnd - first))
            levels.resize(size_t(levelEnd - first));
        if (bands.size() < size_t(bandEnd - first))
            bands.resize(size_t(bandEnd - first));
        const int32_t levelCount = m_cache->CopyLevelRecords(first, levelEnd, levels.data());
        const int32_t bandCount = m_cache->CopyAnalysisRecords(first, bandEnd, bands.data());
        // Both kinds of record are needed; if either copy returns none, the column counts as
        // missing and is retried.
        if (levelCount > 0 && bandCount > 0) {
            // Shrinks as columns get wider: at 44100 Hz it is 16 / k rounded, so k = 2.5 gives 6.4
            // and thus 6. Until the song's info is read it is 1.
            const int factor = m_song && m_song->IsInfoRead() ? int(std::lround(705600.0 / (SampleRate() * k))) : 1;
            uint16_t bins[kLevels];
            WaveformColumn::SumDensity(levels.data(), levelCount, a, k, factor, bins);
            WaveformColumn::AverageBands(bands.data(), bandCount, a, k, averaged);
            WaveformColumn::RenderDensity(pixel, step, bins, averaged, style);
            ok = true;
        }
    } else {
        if (bands.size() < size_t(bandEnd - first))
            bands.resize(size_t(bandEnd - first));
        const int32_t bandCount = m_cache->CopyAnalysisRecords(first, bandEnd, bands.data());
        if (bandCount > 0) {
            WaveformColumn::AverageBands(bands.data(), bandCount, a, k, averaged);
            WaveformColumn::RenderBandBars(pixel, step, averaged, style);
            ok = true;
        }
    }
    if (!ok) {
        // Not decoded yet: painted empty and rendered again once the cache has it.
        WaveformColumn::FillColumn(pixel, step, WaveformColumn::kOutOfRange, style);
        // This must survive the rest of the pass, so callers that clear the flag do it before
        // rendering. The next Update sees it and marks the display dirty again.
        m_needsFullRedraw = true;
    }
}

// Renders the columns [from, to) into their slots, overwriting whatever columns held those slots.
// Needs a ring and a cache. The cache stays locked over the whole range, so its records cannot
// change between two columns.
void CGUIBuffer::RenderRange(int64_t from, int64_t to)
{
    if (m_song && m_song->IsInfoRead())
        LoadMarkers();
    m_style = Style();
    m_cache->Lock();
    for (int64_t n = from; n < to; ++n) {
        RenderColumn(n, m_levelScratch, m_bandScratch);
        OverlayColumn(n, true);
    }
    m_cache->Unlock();
}

// Renders one view length of columns around m_centreColumn, which the caller must have set
// together with m_columnScale.
void CGUIBuffer::RenderAll()
{
    const int L = Length();
    // Cleared before the loop, because RenderColumn sets it again for missing records. A reader
    // that is not initialised keeps it set, so the display goes on redrawing until the reader is
    // ready.
    m_needsFullRedraw = !m_reader->IsInitialised();
    const int64_t c = m_centreColumn;
    // One past the last visible column: with L = 400 and centre 1000 the ring holds columns 800 to
    // 1199.
    const int64_t E = c + L / 2;
    if (m_song && m_song->IsInfoRead())
        LoadMarkers();
    m_style = Style();
    m_cache->Lock();
    for (int64_t n = E - L; n < E; ++n) {
        RenderColumn(n, m_levelScratch, m_bandScratch);
        OverlayColumn(n, false);
    }
    m_cache->Unlock();
    // Zero tells Draw that there is nothing to scroll; the whole ring is copied instead.
    m_scrollDelta = 0;
    m_ringEnd = E;
    m_previousCentre = c;
    TintLoopRange();
    DrawSlicerEndings();
    ++m_stats.fullRenders;
}

// Brings the ring from the previous centre to the current one by rendering the columns that came
// into view. It leaves the distance in m_scrollDelta, by which Draw moves the pixels on screen.
void CGUIBuffer::RenderScrolled()
{
    const int L = Length();
    const int64_t c = m_centreColumn, c0 = m_previousCentre;
    const int64_t d = c - c0;
    m_scrollDelta = 0;
    if (d == 0)
        return;
    // No column of the old view is still visible, so nothing can be reused. The previous centre is
    // left unchanged, and Draw recognises the jump by that.
    if (std::llabs(d) >= L) {
        m_needsFullRedraw = true;
        return;
    }
    const int64_t E = c + L / 2;
    // With L = 400 and a move from 1000 to 1003, E is 1203 and columns 1200 to 1202 are rendered.
    // Moving back to 997 gives E = 1197, and columns 797 to 799 are rendered at the other end.
    if (d > 0)
        RenderRange(E - d, E);
    else
        RenderRange(E - L, E - L - d);
    ++m_stats.scrollRenders;
    m_ringEnd = E;
    m_scrollDelta = int(d);
    m_previousCentre = c;
}

void CGUIBuffer::FillRing(uint32_t colour)
{
    if (m_ring)
        m_ring->Fill(colour);
}

// ---- Update and draw

void CGUIBuffer::Update()
{
    ReadPlayPosition();
    // The exchange takes the flag and clears it in one step, so a change that arrives during this
    // call is kept for the next tick. Acquire pairs with the release in Handle, which makes the
    // stored EQ values visible here.
    if (m_eqChanged.exchange(false, std::memory_order_acquire)) {
        m_needsFullRedraw = true;
        SetDirty(true);
    }
    if (m_fullDraw)
        SetDirty(true);
    if (m_ring && m_reader) {
        const double w = CurrentVelocity();
        if (CTurntableDecoder* decoder = Decoder()) {
            const bool in = decoder->IsLoopInAdjustOn(), out = decoder->IsLoopOutAdjustOn();
            // Only the moment of switching on counts, so m_lastAdjustWasOut names the adjustment
            // that started last, even while both stay on.
            if (in && !m_loopInAdjust)
                m_lastAdjustWasOut = false;
            if (out && !m_loopOutAdjust)
                m_lastAdjustWasOut = true;
            m_loopInAdjust = in;
            m_loopOutAdjust = out;
            const double cue = decoder->GetCuePositionMs();
            // The redraw flag is enough here and in the slicer comparison below; the test after
            // this block marks the display dirty.
            if (cue != m_lastCueMs) {
                m_lastCueMs = cue;
                m_needsFullRedraw = true;
            }
            CSlicer& slicer = decoder->GetSlicer();
            const bool active = slicer.IsActive();
            if (active != m_slicerActive) {
                m_slicerActive = active;
                m_needsFullRedraw = true;
                SetDirty(true);
            }
            if (active) {
                if (slicer.GetWindowStart() != m_slicerDomainStart || slicer.GetWindowEnd() != m_slicerDomainEnd ||
                    slicer.GetSliceStart() != m_sliceStart || slicer.GetSliceEnd() != m_sliceEnd ||
                    slicer.IsLooped() != m_slicerLooped || slicer.IsFollowing() != m_slicerFollowing) {
                    // The slicer values are kept as drawn. Any difference costs a full render, so
                    // a slicer that stands still costs nothing.
                    m_slicerDomainStart = slicer.GetWindowStart();
                    m_slicerDomainEnd = slicer.GetWindowEnd();
                    m_sliceStart = slicer.GetSliceStart();
                    m_sliceEnd = slicer.GetSliceEnd();
                    m_slicerLooped = slicer.IsLooped();
                    m_slicerFollowing = slicer.IsFollowing();
                    m_needsFullRedraw = true;
                }
            }
        }
        // Computed with the speed of this moment; if that differs from the scale of the ring, the
        // test below asks for a full render, as columns of two scales cannot share one ring.
        const int64_t centre = ComputeCentre(w);
        if (centre != m_centreColumn) {
            m_centreColumn = centre;
            SetDirty(true);
        }
        if (w != m_columnScale)
            m_needsFullRedraw = true;
    }
    if (m_needsFullRedraw) {
        // Without a song there is nothing to wait for, so the flag is turned into a single full
        // draw of the empty picture.
        if (!m_song) {
            m_needsFullRedraw = false;
            SetFullDraw(true);
        }
        SetDirty(true);
    } else if (m_centreColumn != m_previousCentre) {
        // The centre moved but the ring can be kept: Draw will scroll it.
        SetDirty(true);
    } else if (m_song && m_reader &&
               (m_loopInAdjust || m_loopOutAdjust || m_song->IsInfoRead() != m_songInfoRead ||
                m_reader->loopEngaged.load(std::memory_order_relaxed) != m_loopActive)) {
        SetDirty(true);
    }
}

void CGUIBuffer::Draw()
{
    // Both requests are read before m_fullDraw is cleared, so one made while drawing is left for
    // the next tick.
    bool full = m_fullDraw || m_needsFullRedraw;
    m_fullDraw = false;
    ReadPlayPosition();
    if (!m_ring) {
        // No ring means no area. The dirty mark is dropped, and SetSize sets it again when the
        // display gets a size.
        SetDirty(false);
        return;
    }
    const int L = Length();
    if (m_song && m_cache && m_reader) {
        UpdateLoopColumns();
        if (m_loopInAdjust || m_loopOutAdjust || m_loopChanged || m_song->IsInfoRead() != m_songInfoRead)
            full = true;
        if (!full) {
            // Scrolling keeps the scale of the ring. A new speed is taken up only by the full
            // render below.
            m_centreColumn = ComputeCentre(m_columnScale);
            RenderScrolled();
            // A jump of a screen or more: one full redraw instead of a scroll.
            full = m_needsFullRedraw && m_scrollDelta == 0 && m_centreColumn != m_previousCentre;
        }
        if (full) {
            // The scale comes first, since the centre, the loop columns and the columns of
            // RenderAll all depend on it.
            m_columnScale = CurrentVelocity();
            m_centreColumn = ComputeCentre(m_columnScale);
            // Called a second time because the loop columns found above were computed with the old
            // scale.
            UpdateLoopColumns();
            m_songInfoRead = m_song->IsInfoRead();
            RenderAll();
        }
        m_previousRingEnd = m_ringEnd;
    } else if (full) {
        // The empty picture is whole once drawn (without a tick's Update in between it would be
        // drawn again on every tick).
        m_needsFullRedraw = false;
        FillRing(NamedColour(u"kRGBInfoDisplay"));
        m_markerOffset = 0;
        m_ringEnd = m_previousCentre = m_centreColumn = 0;
        m_scrollDelta = 0;
    }

    if (full) {
        // The ring is full, so the slot after the newest column holds the oldest one. Copying from
        // there and wrapping round puts the columns on screen in song order.
        const int slot = int(FloorMod(m_ringEnd, L));
        if (m_horizontal)
            m_ring->DrawWrappedHorizontal(m_drawRect.left, m_drawRect.top, slot);
        else
            m_ring->DrawWrappedVertical(m_drawRect.left, m_drawRect.top, slot);
        DrawSlicerPlayheads(true);
        DrawPlayMarker();
        DrawLabel();
    } else if (m_scrollDelta != 0) {
        const int d = m_scrollDelta;
        // The label strip is left out of the scroll; otherwise it would move along with the
        // waveform.
        const CBigRect visible = VisibleRect();
        if (m_horizontal)
            ScrollRectangle(visible, -d, 0);
        else
            ScrollRectangle(visible, 0, -d);
        // The old marker, moved with the content, is restored from the ring.
        const int marker = L / 2 - 1 + int(m_markerOffset) - d;
        // The marker is three pixels wide and starts one before the middle. With L = 400 and d = 3
        // its old picture now lies at 196 to 198. This has to happen before the new marker is
        // drawn.
        RestoreFromRing(marker, 3);
        RestoreBesideToolTip(d);
        const int v0 = m_horizontal ? visible.left - m_drawRect.left : visible.top - m_drawRect.top;
        const int v1 = v0 + (m_horizontal ? visible.Width() : visible.Height());
        // The scroll leaves d columns at one end with old pixels: the last ones going forward, the
        // first ones going back. They are copied from the ring, where RenderScrolled has just put
        // them.
        if (d > 0)
            RestoreFromRing(v1 - d, d);
        else
            RestoreFromRing(v0, -d);
        // The slicer lines moved with the content: restored and drawn again where they belong.
        DrawSlicerPlayheads(false, true);
        DrawPlayMarker();
    } else {
        DrawSlicerPlayheads(false);
    }
    // Cleared last. If records were missing, m_needsFullRedraw is still set and the next Update
    // marks the display dirty again.
    SetDirty(false);
}

bool CGUIBuffer::IsInsetShown() const
{
    // A waveform too short for the strip and a readable stretch of song beside it shows no strip.
    return m_insetEnabled && m_insetWidth > 0 && Length() >= kInsetRoomFactor * m_insetWidth;
}

// The area left for the waveform beside the label strip. DrawLabel works out the strip with the
// same three cases, so the two must be changed together. The clamps keep the rectangle from
// turning inside out when the strip is wider than the display.
CBigRect CGUIBuffer::VisibleRect() const
{
    CBigRect r = m_drawRect;
    if (!IsInsetShown())
        return r;
    if (!m_horizontal)
        r.top = std::min(r.bottom, r.top + m_insetWidth);
    else if (m_insetFarSide)
        r.right = std::max(r.left, r.right - m_insetWidth);
    else
        r.left = std::min(r.right, r.left + m_insetWidth);
    return r;
}

void CGUIBuffer::RestoreBesideToolTip(int d)
{
    // A tool tip is never drawn over, but the scroll reads its pixels: the strip beside it that the
    // scroll filled with them (left of it going forward, right of it going back) is the waveform's.
    if (!gToolTipManager || !gToolTipManager->IsShowing())
        return;
    const CBigRect tip = gToolTipManager->GetBox();
    const CBigRect visible = VisibleRect();
    if (tip.right <= visible.left || tip.left >= visible.right || tip.bottom <= visible.top ||
        tip.top >= visible.bottom)
        return;
    // The tool tip's edges along the scroll direction, relative to the display. With d = 3 the
    // content moved 3 pixels back, so the 3 pixels before the tip came from under it; going back,
    // they lie after its end.
    const int start = m_horizontal ? tip.left - m_drawRect.left : tip.top - m_drawRect.top;
    const int end = m_horizontal ? tip.right - m_drawRect.left : tip.bottom - m_drawRect.top;
    if (d > 0)
        RestoreFromRing(start - d, d);
    else
        RestoreFromRing(end, -d);
}

// Copies `count` columns from screen offset `from` to the screen, clipped to the visible area, so
// callers may pass a range that lies partly or wholly outside it.
void CGUIBuffer::RestoreFromRing(int from, int count)
{
    const CBigRect visible = VisibleRect();
    const int v0 = m_horizontal ? visible.left - m_drawRect.left : visible.top - m_drawRect.top;
    const int v1 = v0 + (m_horizontal ? visible.Width() : visible.Height());
    int a = std::max(from, v0), b = std::min(from + count, v1);
    const int L = Length();
    while (a < b) {
        // Screen offset a shows column m_ringEnd - L + a. With L = 400, ring end 1203 and 10
        // columns from 390, the slot is 393: the first pass copies 7 columns up to the end of the
        // bitmap, the second the other 3 from slot 0.
        const int slot = int(FloorMod(m_ringEnd - L + a, L));
        const int n = std::min(b - a, L - slot);
        if (m_horizontal)
            m_ring->DrawPart(m_drawRect.left + a, m_drawRect.top, n, Thickness(), slot, 0);
        else
            m_ring->DrawPart(m_drawRect.left, m_drawRect.top + a, Thickness(), n, 0, slot);
        a += n;
    }
}

void CGUIBuffer::DrawPlayMarker()
{
    if (!m_marker)
        return;
    // A loop point can be very far from the play position. The clamp keeps the offset within an
    // int and leaves room for the additions below; at that distance the clipping hides the marker
    // anyway.
    const int offset = int(std::clamp<int64_t>(m_markerOffset, -100000, 100000));
    const int x = m_markerRect.left + (m_horizontal ? offset : 0);
    const int y = m_markerRect.top + (m_horizontal ? 0 : offset);
    m_marker->DrawAtClipped(x, y, VisibleRect());
}

void CGUIBuffer::DrawLabel()
{
    if (!IsInsetShown())
        return;
    CBigRect strip = m_drawRect;
    CBigRect line;
    if (!m_horizontal) {
        strip.bottom = std::min(strip.bottom, strip.top + m_insetWidth);
        line.Set(strip.left, strip.bottom - 1, strip.right, strip.bottom);
    } else if (m_insetFarSide) {
        strip.left = std::max(strip.left, strip.right - m_insetWidth);
        line.Set(strip.left, strip.top, strip.left + 1, strip.bottom);
    } else {
        strip.right = std::min(strip.right, strip.left + m_insetWidth);
        line.Set(strip.right - 1, strip.top, strip.right, strip.bottom);
    }
    RGBColor colour;
    SetForeColor(*IntToRGBColor(&colour, m_stripColour));
    PaintRectangle(strip);
    // Colour mode 1 shows its own text in place of the label. An empty label leaves the strip
    // blank, but the strip and its dividing line are still painted.
    const char16_t* text = m_colourMode == 1 ? u"THRU" : (m_label.empty() ? nullptr : m_label.c_str());
    if (text) {
        SetTextStyle(m_colourMode == 1 ? 8 : 4);
        SetForeColor(*IntToRGBColor(&colour, m_textColour));
        DrawTextInRect(strip, text, kTextBaselineMiddle | kTextCentred);
    }
    SetForeColor(*IntToRGBColor(&colour, NamedColour(u"kRGBBackground")));
    PaintRectangle(line);
}

// ---- Element

bool CGUIBuffer::HitTest(const GUIPoint* point) { return m_bounds.Contains(*point); }

void CGUIBuffer::SetSize(int32_t width, int32_t height)
{
    // The place is taken whatever its size: a lane squeezed to nothing draws nothing (it has no ring)
    // instead of drawing its old picture where others now are.
    CGUIElement::SetSize(std::max(width, 0), std::max(height, 0));
    m_drawRect = m_bounds;
    if (width < 1 || height < 1) {
        m_ring.reset();
        m_marker.reset();
        return;
    }
    // Length and Thickness read m_drawRect, so they are valid only after the assignment above.
    const int L = Length(), T = Thickness();
    const int middle = L / 2;
    if (m_horizontal)
        m_markerRect.Set(m_drawRect.left + middle - 1, m_drawRect.top, m_drawRect.left + middle + 2, m_drawRect.bottom);
    else
        m_markerRect.Set(m_drawRect.left, m_drawRect.top + middle - 1, m_drawRect.right, m_drawRect.top + middle + 2);
    // The new bitmap does not hold the old columns, so the full redraw requested below is required
    // before any scroll.
    m_ring = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, width, height), true);
    const int mw = m_horizontal ? 3 : T, mh = m_horizontal ? T : 3;
    m_marker = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, mw, mh), true);
    uint32_t* px = m_marker->GetPixels();
    const int row = m_marker->GetRowPixels();
    // The middle line of the three is white and the outer two are black, which keeps the marker
    // visible on bright waveforms.
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
            px[size_t(y) * size_t(row) + size_t(x)] = (m_horizontal ? x : y) == 1 ? 0xFFFFFF : 0;
    m_needsFullRedraw = true;
    SetDirty(true);
    m_divisor = s_divisor;
}

void CGUIBuffer::MoveTo(int32_t x, int32_t y)
{
    if (x == m_bounds.left && y == m_bounds.top)
        return;
    // Taken before the base class moves the bounds. The ring keeps its content, since its slots do
    // not depend on the place on screen.
    const int dx = x - m_bounds.left, dy = y - m_bounds.top;
    CGUIElement::MoveTo(x, y);
    m_drawRect = m_bounds;
    m_markerRect.Set(m_markerRect.left + dx, m_markerRect.top + dy, m_markerRect.right + dx, m_markerRect.bottom + dy);
    m_needsFullRedraw = true;
}

// The length along the song is fixed, and the thickness depends on the shared divisor. That is why
// a changed divisor has to be followed by a layout request.
int32_t CGUIBuffer::GetLayoutWidth() { return m_horizontal ? kLayoutLength : kNaturalThickness / s_divisor; }
int32_t CGUIBuffer::GetLayoutHeight() { return m_horizontal ? kNaturalThickness / s_divisor : kLayoutLength; }

void CGUIBuffer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // SetOutputAttributes parses the deck attributes through the deck component's SetAttributes,
    // which this one overrides too.
    if (m_parsingOutputAttributes) {
        CDeckComponent::SetAttributes(count, names, values);
        return;
    }
    m_parsingOutputAttributes = true;
    SetOutputAttributes(count, names, values);
    m_parsingOutputAttributes = false;
    CGUIElement::SetAttributes(count, names, values);
    m_greyOutput = AddOutputAttribute(u"grey_output", count, names, values);
    if (m_manager && m_manager == GetDeckPlayerManager() && m_deckIndex >= 0 && m_deckIndex < kDeckDisplays) {
        // Gives up the entry of the deck shown before, but only if it is still this display's own;
        // another display may have taken it since.
        if (m_displayedDeck >= 0 && s_deckDisplays[m_displayedDeck] == this)
            s_deckDisplays[m_displayedDeck] = nullptr;
        m_displayedDeck = m_deckIndex;
        s_deckDisplays[m_deckIndex] = this;
    }
    for (int i = 0; i < count; ++i) {
        // A null name is treated as empty, so it matches none of the attributes. Values are tested
        // for null where they are copied.
        const std::u16string_view name = names[i] ? names[i] : u"";
        if (name == u"key" && values[i])
            m_keyPrefix = values[i];
        else if (name == u"horizontal")
            SetHorizontal(AttributeIsTrue(values[i]));
        else if (name == u"label" && values[i])
            m_label = values[i];
        else if (name == u"color") {
            m_labelColour = values[i] ? CColorManager::ParseColor(values[i]) & 0xFFFFFF : 0xFFFFFF;
            m_stripColour = m_labelColour;
            m_textColour = 0;
        }
    }
    if (m_deckIndex >= 2) {
        m_insetFarSide = true;
        m_needsFullRedraw = true;
    }
    // A display without a deck follows no deck's EQ.
    RegisterEQEvents(m_deckIndex, m_deckSet);
}

// Moves the EQ receivers from the old deck to the new one; a negative deck stands for none. An
// unchanged deck and set returns early, so repeated attributes do not register the display twice.
void CGUIBuffer::RegisterEQEvents(int deck, int deckSet)
{
    if (deck == m_eqDeck && deckSet == m_eqDeckSet)
        return;
    for (int event : kEQEvents) {
        if (m_eqDeck >= 0)
            UnregisterUserIOReceiver(event, this, m_eqDeck, m_eqDeckSet);
        if (deck >= 0)
            RegisterUserIOReceiver(event, this, deck, deckSet);
    }
    m_eqDeck = deck;
    m_eqDeckSet = deckSet;
}

// Stores the value and leaves the drawing to Update. The flag is set last with release order, so
// whoever sees it also sees the new band value. It returns false for its own events too.
bool CGUIBuffer::Handle(int event, UserIO_MessageData* record)
{
    for (int band = 0; band < 3; ++band) {
        if (event == kEQEvents[band] && record != nullptr) {
            m_eq[band].store(record->GetFloat() * 2.0f, std::memory_order_relaxed);
            m_eqChanged.store(true, std::memory_order_release);
        }
    }
    return false;
}

void CGUIBuffer::SetHorizontal(bool horizontal)
{
    m_horizontal = horizontal;
    // Where full thickness is refused, the shared divisor goes back to 2, which changes the
    // thickness of the other displays as well at their next layout.
    if (horizontal && !IsFullWidthAllowed()) {
        m_forcedFullWidth = false;
        s_divisor = 2;
        RequestLayout(false);
    }
    m_needsFullRedraw = true;
}

// Vertical waveforms are not limited by the policy.
bool CGUIBuffer::IsFullWidthAllowed() const
{
    if (!m_horizontal)
        return true;
    return s_horizontalPolicy == 1 || (s_horizontalPolicy == 2 && GetWindowContentHeight() >= 900);
}

void CGUIBuffer::SetInsetEnabled(bool on, int width)
{
    m_insetEnabled = on;
    m_insetWidth = width;
    m_needsFullRedraw = true;
    SetDirty(true);
}

void CGUIBuffer::SetLoopInAdjust(bool on)
{
    m_loopInAdjust = on;
    if (on)
        m_lastAdjustWasOut = false;
}

void CGUIBuffer::SetLoopOutAdjust(bool on)
{
    m_loopOutAdjust = on;
    if (on)
        m_lastAdjustWasOut = true;
}

void CGUIBuffer::SetColourMode(int mode)
{
    if (mode != m_colourMode) {
        m_colourMode = mode;
        m_needsFullRedraw = true;
        SetDirty(true);
    }
}

void CGUIBuffer::SetLabel(const char16_t* text, uint32_t colour)
{
    m_label = text ? text : u"";
    m_labelColour = colour & 0xFFFFFF;
    // A highlighted display keeps its present strip colours; the new label colour reaches the
    // strip at the next SetHighlighted(true).
    if (!m_highlighted) {
        m_stripColour = m_labelColour;
        m_textColour = 0;
    }
    m_needsFullRedraw = true;
}

void CGUIBuffer::SetHighlighted(bool on)
{
    m_highlighted = on;
    // Highlighted means black text on the label's colour, otherwise white text on black.
    m_stripColour = on ? m_labelColour : 0;
    m_textColour = on ? 0 : 0xFFFFFF;
    m_needsFullRedraw = true;
    SetDirty(true);
}

// Sets the chosen width and remembers it, so it returns after a forced full width ends.
// SetSharedDivisor below changes only the current value. Both accept a null display and then
// request no layout.
void CGUIBuffer::SetWaveformWidth(CGUIBuffer* display, int divisor)
{
    if (display)
        display->m_forcedFullWidth = false;
    s_divisor = divisor;
    s_savedDivisor = s_divisor;
    if (display)
        display->RequestLayout(true);
}

void CGUIBuffer::SetSharedDivisor(CGUIBuffer* display, int divisor)
{
    s_divisor = divisor;
    if (display)
        display->RequestLayout(true);
}

void CGUIBuffer::LoadSettings()
{
    const std::u16string zoomKey = m_keyPrefix + u"buffer_zoom";
    int zoom = m_zoom;
    // Without a stored value the zoom stays as it is.
    if (GetPreferenceInt(zoomKey.c_str(), &zoom, 0))
        SetZoom(zoom);
}

void CGUIBuffer::SaveSettings()
{
    int stored = 0;
    GetPreferenceInt(u"Waveform_View", &stored, 1);
    // The view is written, and the preferences synchronised, only when it differs from the stored
    // one. The zoom is handed over on each call.
    if (stored != s_waveformView)
        SetPreferenceInt(u"Waveform_View", s_waveformView, 1);
    const std::u16string zoomKey = m_keyPrefix + u"buffer_zoom";
    SetPreferenceInt(zoomKey.c_str(), m_zoom, 0);
    if (stored != s_waveformView)
        SynchronizePreferences();
}

void CGUIBuffer::LoadWaveformView()
{
    int view = 0;
    // Keeps the lowest bit, so a stored 3 is taken as 1.
    if (GetPreferenceInt(u"Waveform_View", &view, 1))
        s_waveformView = view & 1;
}

// ---- Messages and outputs

bool CGUIBuffer::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kSongMarkerChanged:
        // The message carries the address of the song whose markers changed; displays showing
        // another song, or none, ignore it.
        if (!m_song || value != reinterpret_cast<intptr_t>(m_song))
            return false;
        [[fallthrough]];
    case kUpdateLoopPanel:
        // Marks the song info as not yet drawn, so that Draw makes a full render, which loads the
        // markers again.
        m_songInfoRead = false;
        m_needsFullRedraw = true;
        SetDirty(true);
        return true;
    case kJogWheelInA:
    case kJogWheelInB:
        if (m_deckIndex == (message == kJogWheelInA ? 0 : 1)) {
            m_loopInAdjust = value != 0;
            if (value != 0)
                m_lastAdjustWasOut = false;
        }
        return false;
    case kJogWheelOutA:
    case kJogWheelOutB:
        if (m_deckIndex == (message == kJogWheelOutA ? 0 : 1)) {
            m_loopOutAdjust = value != 0;
            if (value != 0)
                m_lastAdjustWasOut = true;
        }
        return false;
    case kForceFullWaveforms:
        if ((value != 0) != m_forcedFullWidth) {
            m_forcedFullWidth = value != 0;
            const int divisor = m_forcedFullWidth ? 1 : s_savedDivisor;
            // The divisor is shared: the first display to get the message changes it and requests
            // the layout, and the others find it already set and only record their flag.
            if (divisor != s_divisor) {
                s_divisor = divisor;
                RequestLayout(true);
            }
        }
        return false;
    case kUpdateWaveforms:
        m_needsFullRedraw = true;
        SetDirty(true);
        return false;
    case kBufferSize:
        RequestLayout(true);
        return false;
    case kConnectedMode:
    case kNS6Mode: {
        if (message == kNS6Mode) {
            m_insetFarSide = false;
            m_needsFullRedraw = true;
        }
        // A controller's left-hand decks (A and C) take the left deck colour, deck A's own.
        const bool left = message == kConnectedMode ? (m_deckIndex & 1) == 0 : m_deckIndex > 1;
        m_labelColour = NamedColour(left ? u"kRGBLeftDeckText" : u"kRGBRightDeckText");
        if (m_highlighted)
            m_stripColour = m_labelColour;
        m_needsFullRedraw = true;
        return false;
    }
    case kDisconnectedMode:
        SetHorizontal(true);
        return false;
    case kUpdateColors:
        SetColourMode(
            CColorManager::GetProfileName() && std::u16string_view(CColorManager::GetProfileName()) == u"pene" ? 2 : 0);
        LoadColours();
        return false;
    default:
        return false;
    }
}

// Grid edit, beat grid and layout have their own branches; any other output is read as the
// highlight and accepted only with the values 0 and 1. The early returns skip the redraw at the
// end.
void CGUIBuffer::OnOutput(UserIO_MessageData* record)
{
    if (!record)
        return;
    const int id = record->event;
    const int value = record->GetInt();
    if (m_greyOutput >= 0 && id == m_greyOutput) {
        m_colourMode = value != 0 ? 1 : 0;
    } else if (id == kGridEditMode) {
        m_gridEditHere = m_deckIndex >= 0 && CUserIOGridEditControl::GetGridEditDeck() == m_deckIndex;
    } else if (id == kViewBeatgrid) {
        m_viewBeatGrid = value != 0;
        RequestLayout(false);
    } else if (id == kLayoutOptions) {
        if (record->property != 0)
            return;
        SetHorizontal(value != 1 && value != 2);
        // Sent as a message so that the other displays follow too; value 2 forces full width and
        // any other layout ends it.
        SendAppMessage(kForceFullWaveforms, value == 2, this);
        m_insetFarSide = value == 1 || value == 2 || m_deckIndex >= 2;
    } else {
        if (value != 0 && value != 1)
            return;
        SetHighlighted(value == 1);
    }
    m_needsFullRedraw = true;
    SetDirty(true);
}

// ---- Mouse: the waveform scratches the deck.

bool CGUIBuffer::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    m_lastMouse = m_horizontal ? point->h : point->v;
    // With the option key held no drag starts, since m_scratching stays off.
    if (modifiers & kModOption)
        return false;
    m_scratching = true;
    // A frozen grid-edit view is slid by the drag; the deck itself is left alone.
    if (IsFrozenHere())
        return false;
    if (CTurntableDecoder* decoder = Decoder()) {
        decoder->TouchPlatter(false);
        // Remembers that the platter was touched, so that MouseUp ends a scratch only if one was
        // begun here, even if freeze mode changes during the drag.
        m_platterTaken = true;
    }
    return false;
}

bool CGUIBuffer::MouseDrag(const GUIPoint* point)
{
    const int q = m_horizontal ? point->h : point->v;
    if (m_scratching && m_cache && m_cache->GetSubBlocksPerBlock() > 0) {
        // Pixels to audio: a column is k sub-blocks; dragging toward the start moves later.
        const double subBlocks = double(m_lastMouse - q) * SubBlocksPerColumn();
        const double frames = subBlocks * m_cache->GetFramesPerBlock() / m_cache->GetSubBlocksPerBlock();
        if (IsFrozenHere()) {
            // The frozen position is in seconds while the platter below takes milliseconds, hence
            // the two conversions.
            CUserIOGridEditControl::SetFrozenPosition(CUserIOGridEditControl::GetFrozenPosition() +
                                                      frames / SampleRate());
        } else if (CTurntableDecoder* decoder = Decoder(); decoder && m_platterTaken) {
            decoder->MovePlatterMs(frames * 1000.0 / SampleRate());
        }
    }
    // Updated even when nothing was moved, so the next drag measures from here and does not jump.
    m_lastMouse = q;
    return false;
}

bool CGUIBuffer::MouseUp(const GUIPoint* point, uint32_t)
{
    m_lastMouse = m_horizontal ? point->h : point->v;
    if (m_platterTaken) {
        if (CTurntableDecoder* decoder = Decoder())
            decoder->EndScratch(false);
    }
    m_scratching = false;
    m_platterTaken = false;
    return false;
}
