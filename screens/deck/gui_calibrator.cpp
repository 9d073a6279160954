/*
 * Incoming sample pairs are plotted straight into the scope bitmap, and a later draw fades that
 * bitmap and copies it to the window. AddSamples sets m_newSamples, Update turns it into the dirty
 * flag, GetUrgency spaces the draws, and Draw does the fading and the text. m_lock keeps plotting,
 * fading and the replacement of the bitmap in MakeBitmap apart.
 */
#include "screens/deck/gui_calibrator.h"

#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/gui_widgets.h"
#include "gui/offscreen_bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Widens byte by byte, which is enough for the ASCII texts built here. Where char is signed, the
// cast through unsigned char keeps a byte such as 0xE9 from becoming 0xFFE9.
std::u16string Wide(const char* text)
{
    std::u16string out;
    for (const char* c = text; *c; ++c)
        out.push_back(char16_t(static_cast<unsigned char>(*c)));
    return out;
}

}  // namespace

CGUICalibrator::CGUICalibrator()
{
    SetName(u"CGUICalibrator");
    SetBounds(0, 0, 100, 100);
    MakeBitmap();
}

CGUICalibrator::CGUICalibrator(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUICalibrator()
{
    SetAttributes(count, names, values);
}

CGUICalibrator::~CGUICalibrator() { CTask::Stop(false); }

void CGUICalibrator::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    int width = 100, height = 100;
    for (int i = 0; i < count; ++i) {
        if (!names[i] || !values[i])
            continue;
        const std::u16string_view name(names[i]);
        if (name == u"key")
            m_key = values[i];
        else if (name == u"width")
            width = AttributeToInt(values[i]);
        else if (name == u"height")
            height = AttributeToInt(values[i]);
    }
    CGUIElement::SetBounds(0, 0, width, height);
    MakeBitmap();
}

// The lock is needed because AddSamples may be plotting into the old bitmap on another thread. An
// empty size leaves m_scope null, which the other methods test for.
void CGUICalibrator::MakeBitmap()
{
    std::lock_guard<std::mutex> hold(m_lock);
    const int w = m_bounds.Width(), h = m_bounds.Height();
    m_scope = w > 0 && h > 0 ? std::make_unique<COffscreenBitmap>(CBigRect(0, 0, w, h), false) : nullptr;
    if (m_scope)
        m_scope->Fill(0);
}

void CGUICalibrator::SetSize(int32_t width, int32_t height)
{
    // Returning early keeps the trace; a real change of size starts again on a black bitmap.
    if (width == m_bounds.Width() && height == m_bounds.Height())
        return;
    CGUIElement::SetSize(width, height);
    MakeBitmap();
}

const uint32_t* CGUICalibrator::GetScopePixels() { return m_scope ? m_scope->GetPixels() : nullptr; }

int CGUICalibrator::GetScopeRowPixels() const { return m_scope ? m_scope->GetRowPixels() : 0; }

void CGUICalibrator::AddSamples(const int16_t* samples, int pairs)
{
    // Trying the lock instead of waiting means a draw or a resize never holds the caller up.
    // m_scope is tested last, once the lock is known to be held.
    std::unique_lock<std::mutex> hold(m_lock, std::try_to_lock);
    if (!hold.owns_lock() || !samples || pairs <= 0 || !IsVisible() || !m_scope)
        return;
    m_newSamples = true;
    const int w = m_bounds.Width(), h = m_bounds.Height();
    uint32_t* pixels = m_scope->GetPixels();
    const int row = m_scope->GetRowPixels();
    for (int i = 0; i < pairs; ++i) {
        // With a shift of 8 and a width of 100, a left sample of 6400 lands at 50 + 25 = 75, while
        // 12800 gives 100 and is clipped below.
        const int x = w / 2 + (int(samples[2 * i]) >> m_shift);
        // Negated because rows count downwards, and negated as an int so that -32768 does not
        // overflow.
        const int y = h / 2 + (-int(samples[2 * i + 1]) >> m_shift);
        if (x >= 0 && x < w && y >= 0 && y < h)
            pixels[size_t(y) * size_t(row) + size_t(x)] = kTrace;
    }
}

void CGUICalibrator::Update()
{
    if (m_newSamples && !IsDirty())
        SetDirty(true);
}

float CGUICalibrator::GetUrgency(uint32_t now)
{
    if (!IsVisible() || !IsDirty())
        return -10.0f;
    // Positive once more than 30 ms have passed since the time stamp: 50 ms give 0.02, 10 ms give
    // -0.02.
    return float(MillisecondsBetween(GetTimeStamp(), now)) / 1000.0f - 0.03f;
}

void CGUICalibrator::Draw()
{
    if (!m_newSamples) {
        SetDirty(false);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_scope) {
            uint32_t* pixels = m_scope->GetPixels();
            const int row = m_scope->GetRowPixels();
            for (int y = 0; y < m_bounds.Height(); ++y)
                for (int x = 0; x < m_bounds.Width(); ++x) {
                    uint32_t& p = pixels[size_t(y) * size_t(row) + size_t(x)];
                    uint32_t g = (p >> 8) & 0xFF;
                    // Integer division: 255 falls to 240, then 225, but below 16 nothing is taken
                    // off, so an old trace point settles at 15. A grid pixel gains 4 after each
                    // fade and climbs from 0 to 64, where loss and gain are equal.
                    g -= g / 16;
                    p = g << 8;
                    if (y % 32 == 0 || x % 32 == 0)
                        p += kGrid;
                }
            m_scope->DrawAt(m_bounds.left, m_bounds.top);
        }
    }
    SetTextStyle(1);
    RGBColor fore;
    IntToRGBColor(&fore, kText);
    SetColors(&fore, nullptr);
    const CBigRect top(m_bounds.left + 8, m_bounds.top, m_bounds.right - 8, m_bounds.top + 32);
    const CBigRect second(top.left, top.top + 16, top.right, top.bottom + 16);
    const CBigRect bottom(m_bounds.left + 8, m_bounds.bottom - 32, m_bounds.right - 8, m_bounds.bottom);
    const Lines lines = MakeLines();
    if (!lines.type.empty())
        DrawTextInRect(top, lines.type.c_str(), kTextFromLeft);
    if (!lines.time.empty())
        DrawTextInRect(second, lines.time.c_str(), kTextFromLeft);
    if (!lines.speed.empty())
        DrawTextInRect(top, lines.speed.c_str(), 0);  // flush right
    DrawTextInRect(bottom, lines.threshold.c_str(), kTextFromLeft);
    SetDirty(false);
}

// Not a plain getter: it stores the position it formats, so a second call at the same position
// returns an empty time. Draw calls it once and keeps the result.
CGUICalibrator::Lines CGUICalibrator::MakeLines()
{
    Lines lines;
    char text[48];
    std::snprintf(text, sizeof text, "%3.1f dB threshold", double(m_threshold));
    lines.threshold = Wide(text);
    if (!m_decoder)
        return lines;
    static const char* const kTypes[4] = {"CV01A", "CV01B", "CV02A", "CV02B"};
    const int type = m_decoder->GetControlVinylType();
    // A type outside 0 to 3 shows the first name instead of reading past the table.
    lines.type = Wide(kTypes[type >= 0 && type < 4 ? type : 0]);
    const double ms = m_decoder->GetPlayPositionMs();
    if (ms != m_lastPositionMs) {
        m_lastPositionMs = ms;
        // A negative position shows as 00:00.000; 75500 ms become 75.5 s and print as 01:15.500.
        const double t = std::max(0.0, ms * 0.001);
        std::snprintf(text, sizeof text, "%02d:%06.3f", int(t / 60.0), std::fmod(t, 60.0));
        lines.time = Wide(text);
    }
    std::snprintf(text, sizeof text, "%3.1f", m_decoder->GetLastSpeed() * 33.333332);
    lines.speed = Wide(text);
    return lines;
}
