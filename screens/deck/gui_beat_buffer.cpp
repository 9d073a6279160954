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
#include <cmath>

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

CGUIBeatBuffer* CGUIBeatBuffer::s_deckStrips[kDeckStrips] = {};

CGUIBeatBuffer* CGUIBeatBuffer::GetDeckStrip(int deck)
{
    return deck >= 0 && deck < kDeckStrips ? s_deckStrips[deck] : nullptr;
}

CGUIBeatBuffer::~CGUIBeatBuffer()
{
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
    if (m_manager && m_manager == GetDeckPlayerManager() && m_deckIndex >= 0 && m_deckIndex < kDeckStrips) {
        if (m_stripDeck >= 0 && s_deckStrips[m_stripDeck] == this)
            s_deckStrips[m_stripDeck] = nullptr;
        m_stripDeck = m_deckIndex;
        s_deckStrips[m_deckIndex] = this;
    }
}

void CGUIBeatBuffer::SetTrack(CSongInfo* song, CBufferReader* reader)
{
    if (song)
        song->AddRef();
    if (m_song)
        m_song->Release();
    m_song = song;
    m_reader = reader;
    m_needsRedraw = true;
}

void CGUIBeatBuffer::SetSampleBuffer(CScratchDynBuffer* cache)
{
    m_cache = cache;
    m_needsRedraw = true;
}

void CGUIBeatBuffer::SetReversed(bool reversed)
{
    m_reversed = reversed;
    m_needsRedraw = true;
    SetDirty(true);
}

CTurntableDecoder* CGUIBeatBuffer::Decoder() { return m_manager ? GetTurntableDecoder() : nullptr; }

double CGUIBeatBuffer::GetReaderPosition() const { return m_reader ? m_reader->GetPlayPositionSamples() : 0.0; }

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
    if (width < 1 || height < 1)
        return;
    CGUIElement::SetSize(width, height);
    m_savedBounds = m_bounds;
    m_strip = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, width, height), true);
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
    m_strip->Fill(0);
    DrawMarker(m_strip->GetPixels(), m_strip->GetRowPixels(), m_strip->GetHeight(), m_strip->GetWidth());
    m_needsRedraw = false;
    // The empty strip shows every position alike.
    m_drawnSubBlock = m_shownSubBlock;
}

float CGUIBeatBuffer::Step()
{
    CTurntableDecoder* decoder = Decoder();
    const double speed = decoder ? std::clamp(decoder->GetStableSpeed(), 0.25, 2.5) : 0.25;
    return float(2.0 * speed);
}

void CGUIBeatBuffer::Render()
{
    ++m_renders;
    const int L = m_strip->GetWidth(), D = m_strip->GetHeight();
    const int row = m_strip->GetRowPixels();
    uint32_t* pixels = m_strip->GetPixels();
    const int infoIndex = CColorManager::FindColor(u"kRGBInfoDisplay");
    m_strip->Fill(infoIndex >= 0 ? CColorManager::GetColor(infoIndex) & 0xFFFFFF : 0);
    const int32_t c = SubBlockOf(m_playPosition);
    const float step = Step();
    m_drawnStep = step;
    m_incomplete = false;
    m_needsRedraw = false;
    const int32_t K = m_cache->GetSubBlockCount();
    m_cache->Lock();
    const int half = L / 2;
    auto recordsOf = [&](int o, int32_t* first, int32_t* last) {
        const float u = float(c) + float(o) * step;
        *first = int32_t(std::trunc(u - 0.75f));
        *last = int32_t(std::trunc(u + 0.75f));
    };
    // One copy of the records of a run of columns that lie wholly inside the song instead of two copies
    // per column; a column's records are the same slice of it. When any record of a run is missing
    // (the cache holds only part of the song), each column of the run copies its own as before.
    constexpr int kRunColumns = 32;
    int runEnd = -half;
    int32_t spanFirst = 0, spanEnd = 0;
    bool span = false;
    for (int o = -half; o <= half - 1; ++o) {
        if (o == runEnd) {
            runEnd = std::min(o + kRunColumns, half);
            spanFirst = K;
            spanEnd = 0;
            for (int p = o; p < runEnd; ++p) {
                int32_t first, last;
                recordsOf(p, &first, &last);
                if (half + p >= 0 && half + p < L && first >= 0 && last + 1 <= K) {
                    spanFirst = std::min(spanFirst, first);
                    spanEnd = std::max(spanEnd, last + 1);
                }
            }
            span = false;
            if (spanFirst < spanEnd) {
                const size_t count = size_t(spanEnd - spanFirst);
                if (m_spanOnsets.size() < count) {
                    m_spanOnsets.resize(count);
                    m_spanBands.resize(count);
                }
                span = m_cache->CopyOnsetRecords(spanFirst, spanEnd, m_spanOnsets.data()) > 0 &&
                       m_cache->CopyAnalysisRecords(spanFirst, spanEnd, m_spanBands.data()) > 0;
            }
        }
        const int x = half + o;
        if (x < 0 || x >= L)
            continue;
        int32_t first, last;
        recordsOf(o, &first, &last);
        if (first < 0 || first >= K) {
            for (int y = 0; y < D; ++y)
                pixels[size_t(y) * size_t(row) + size_t(x)] = kOutsideSong;
            continue;
        }
        const int32_t n = last - first + 1;
        const COnsetRecord* onsets = nullptr;
        const CBandRecord* bands = nullptr;
        if (span && first >= spanFirst && last + 1 <= spanEnd) {
            onsets = m_spanOnsets.data() + (first - spanFirst);
            bands = m_spanBands.data() + (first - spanFirst);
        } else {
            if (m_onsets.size() < size_t(n)) {
                m_onsets.resize(size_t(n));
                m_bands.resize(size_t(n));
            }
            const int32_t onsetCount = m_cache->CopyOnsetRecords(first, last + 1, m_onsets.data());
            const int32_t bandCount = m_cache->CopyAnalysisRecords(first, last + 1, m_bands.data());
            if (onsetCount <= 0 || bandCount <= 0) {
                if (m_shownSubBlock != m_drawnSubBlock)
                    m_needsRedraw = true;
                // Rendered again on the next pass, until the cache holds the records.
                m_incomplete = true;
                continue;
            }
            onsets = m_onsets.data();
            bands = m_bands.data();
        }
        float band[16] = {}, onset[16] = {};
        for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < 8; ++k) {
                band[k] += bands[i].bandLeft[k];
                band[k + 8] += bands[i].bandRight[k];
                onset[k] = std::max(onset[k], onsets[i].fluxLeft[k]);
                onset[k + 8] = std::max(onset[k + 8], onsets[i].fluxRight[k]);
            }
        if (n > 1)
            for (float& b : band)
                b /= float(n);
        auto X = [](const float* v, int k) { return std::max(0.0f, (v[k] + v[k + 8]) * 1.1f - 0.1f); };
        const float red = 0.3f * X(band, 0) + 0.2f * X(band, 1) + 0.1f * X(band, 2);
        const float green = 0.2f * X(band, 2) + 0.3f * X(band, 3) + 0.2f * X(band, 4);
        const float blue = 0.1f * X(band, 4) + 0.2f * X(band, 5) + 0.3f * X(band, 6) + 0.4f * X(band, 7);
        float a = 0.0f;
        for (int k = 0; k < 8; ++k)
            a += X(onset, k);
        a *= 10.0f;
        for (int i = 0; i < D; ++i) {
            const float f = a > 1.0f ? 256.0f : 256.0f * a;
            auto channel = [f](float weight) { return uint32_t(std::min(255.0f, std::trunc(f * weight))); };
            const int y = m_reversed ? D - 1 - i : i;
            pixels[size_t(y) * size_t(row) + size_t(x)] = channel(red) << 16 | channel(green) << 8 | channel(blue);
            a *= 0.8f;
            if (a < 0.2f)
                break;
        }
    }
    m_cache->Unlock();
    DrawMarker(pixels, row, D, L);
    m_drawnSubBlock = m_shownSubBlock = c;
}
