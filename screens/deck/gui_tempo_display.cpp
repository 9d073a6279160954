#include "screens/deck/gui_tempo_display.h"

#include "bus/app_message_ids.h"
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
        data[size_t(2 * k)] = k <= 2 ? 0.0f : re * re + im * im;
        data[size_t(2 * k + 1)] = 0.0f;
    }
    FFTRealInverse(data.data(), kLog2, 1);
    float largest = 0.0f;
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
    if (!m_read[0].Shows(m_shown[0]) || !m_read[1].Shows(m_shown[1])) {
        m_readIsFresh = true;
        SetDirty(true);
    }
}

float CGUITempoDisplay::GetUrgency(uint32_t now)
{
    if (IsVisible() && IsDirty())
        return float(now - GetTimeStamp()) * 0.0001f - 0.01f;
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

void CGUITempoDisplay::ReadDeck(CDeckComponent& deck, CurveInput* input)
{
    input->present = false;
    CScratchDynBuffer* cache = deck.GetDynBuffer();
    if (!cache)
        return;
    cache->Lock();
    const int s = cache->GetSubBlocksPerBlock();
    int32_t first = 0, end = 0;
    cache->GetLoadedBlockRange(&first, &end);
    const int32_t last = end - 1;
    if (s > 0 && last - first > (kTempoWindow + s - 1) / s) {
        const int32_t c = cache->GetPlayBlock() * s;
        const int32_t f = first * s;
        int32_t start;
        if (c - kTempoWindow / 2 < f) {
            start = f;
        } else {
            const int32_t e = (last - 1) * s;
            start = e < c + kTempoWindow / 2 ? e - kTempoWindow : c - kTempoWindow / 2;
        }
        m_records.resize(kTempoWindow);
        if (cache->CopyOnsetRecords(start, start + kTempoWindow, m_records.data()) > 0) {
            input->onsets.resize(kTempoWindow);
            for (int i = 0; i < kTempoWindow; ++i) {
                float sum = 0.0f;
                for (int band = 0; band < kBands; ++band)
                    sum += m_records[size_t(i)].fluxLeft[band] + m_records[size_t(i)].fluxRight[band];
                input->onsets[size_t(i)] = sum;
            }
            input->present = true;
        }
    }
    cache->Unlock();
    CTurntableDecoder* decoder = deck.GetTurntableDecoder();
    const double speed = decoder ? decoder->GetStableSpeed() : 0.0;
    input->scale = speed < 0.25 ? 0.6 : 2.4 * speed;
}

void CGUITempoDisplay::ReadDecks()
{
    ReadDeck(m_deck1, &m_read[0]);
    ReadDeck(m_deck2, &m_read[1]);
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
            if (coverage == 0)
                break;
            const int y = (flip ? m_bounds.bottom - 1 - r : m_bounds.top + r) - target.top;
            const int px = m_bounds.left + column - target.left;
            if (y < 0 || px < 0 || y >= GetWindowContentHeight() || px >= GetWindowContentWidth())
                continue;
            uint32_t& p = pixels[size_t(y) * size_t(rowPixels) + size_t(px)];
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
    std::swap(m_shown, m_read);
    SetDirty(false);
}
