#include "gui/gui_progress_bar.h"

#include "bus/app_message_ids.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

// A decimal number; 0 for text that is not one.
float AttributeToFloat(const char16_t* value)
{
    std::string ascii;
    for (const char16_t* p = value; p && *p && ascii.size() < 64; ++p)
        ascii.push_back(*p < 0x80 ? char(*p) : '?');
    return float(std::strtod(ascii.c_str(), nullptr));
}

// A colour attribute: the colour, and its table index (-1 for hex).
uint32_t ParseColourAttribute(const char16_t* value, int* index)
{
    *index = CColorManager::FindColor(value);
    return CColorManager::ParseColor(value);
}

}  // namespace

CGUIProgressBar::CGUIProgressBar()
    : m_backgroundIndex(CColorManager::FindColor(u"kRGBProgressBackground")),
      m_barIndex(CColorManager::FindColor(u"kRGBProgressBar"))
{
    SetResizableHV(true, true);
    m_drawnLength = m_bounds.Width();
    RegisterForAppMessage(kUpdateColors, this);
}

CGUIProgressBar::CGUIProgressBar(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIProgressBar()
{
    CGUIProgressBar::SetAttributes(count, names, values);
}

CGUIProgressBar::~CGUIProgressBar()
{
    if (gMessageDispatcher)
        UnregisterFromAppMessage(kUpdateColors, this);
}

void CGUIProgressBar::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i] ? values[i] : u"";
        if (Is(name, u"task"))
            m_taskMode = AttributeIsTrue(value);
        else if (Is(name, u"progress"))
            SetProgress(AttributeToFloat(value));
        else if (Is(name, u"min_width"))
            m_minimumWidth = AttributeToInt(value);
        else if (Is(name, u"min_height"))
            m_minimumHeight = AttributeToInt(value);
        else if (Is(name, u"bar_color"))
            SetBarColor(ParseColourAttribute(value, &m_barIndex));
        else if (Is(name, u"background"))
            SetBackgroundColor(ParseColourAttribute(value, &m_backgroundIndex));
    }
}

bool CGUIProgressBar::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    if (m_barIndex != -1)
        SetBarColor(CColorManager::GetColor(m_barIndex));
    if (m_backgroundIndex != -1)
        SetBackgroundColor(CColorManager::GetColor(m_backgroundIndex));
    SetDirty(true);
    return false;
}

void CGUIProgressBar::SetBarColorIndex(int index)
{
    m_barIndex = index;
    if (index != -1)
        SetBarColor(CColorManager::GetColor(index));
}

void CGUIProgressBar::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    std::lock_guard<std::mutex> lock(m_lock);
    m_drawnLength = m_bounds.Width();
}

void CGUIProgressBar::NoteChangeLocked()
{
    m_changedSinceDraw = true;
    SetDirty(true);  // the marking side takes no lock
}

void CGUIProgressBar::SetDirty(bool dirty)
{
    if (dirty) {
        CGUIElement::SetDirty(true);
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_changedSinceDraw)
        CGUIElement::SetDirty(false);
}

void CGUIProgressBar::SetProgress(float fraction)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Not a number (a worker's 0 / 0) counts as no progress.
    const float value = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 100.0f);
    if (m_taskMode) {
        const int length = int(float(m_bounds.Width()) * value);
        if (length != m_drawnLength) {
            m_drawnLength = length;
            NoteChangeLocked();
        }
    } else if (value != m_progress) {
        NoteChangeLocked();
    }
    m_progress = value;
}

float CGUIProgressBar::GetProgress()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_progress;
}

void CGUIProgressBar::DrawInRect(int dx, int dy, const CBigRect& rect)
{
    m_progress = std::clamp(m_progress, 0.0f, 1.0f);
    CBigRect r = rect;
    r.Offset(dx, dy);
    const int w = r.Width();
    const int filled = int(m_progress * float(w));
    FillRectWithColour(CBigRect(r.left, r.top, r.left + filled, r.bottom), m_barColour);
    FillRectWithColour(CBigRect(r.left + filled, r.top, r.right, r.bottom), m_backgroundColour);
}

void CGUIProgressBar::Draw()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_changedSinceDraw = false;
        DrawInRect(0, 0, m_bounds);
    }
    SetDirty(false);
}

CGUIProgressBarWithText::CGUIProgressBarWithText() : m_textColourIndex(CColorManager::FindColor(u"kRGBProgressBarText"))
{
    m_textColour = CColorManager::GetColor(m_textColourIndex);
}

CGUIProgressBarWithText::CGUIProgressBarWithText(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIProgressBarWithText()
{
    CGUIProgressBarWithText::SetAttributes(count, names, values);
}

void CGUIProgressBarWithText::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i] ? values[i] : u"";
        if (Is(name, u"message"))
            SetMessage(value);
        else if (Is(name, u"message_color"))
            m_textColour = ParseColourAttribute(value, &m_textColourIndex);
        else if (Is(name, u"halign"))
            m_alignment = Is(value, u"RIGHT") ? 6 : Is(value, u"LEFT") ? 5 : 12;
        else if (Is(name, u"padding"))
            m_inset = AttributeToInt(value);
    }
    CGUIProgressBar::SetAttributes(count, names, values);
}

bool CGUIProgressBarWithText::Receive(int message, intptr_t value, void* sender)
{
    if (message == kUpdateColors && m_textColourIndex != -1)
        m_textColour = CColorManager::GetColor(m_textColourIndex);
    return CGUIProgressBar::Receive(message, value, sender);
}

void CGUIProgressBarWithText::SetMessage(const char16_t* text)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    const std::u16string next = text ? text : u"";
    if (next == m_text)
        return;
    m_text = next;
    std::lock_guard<std::mutex> barLock(m_lock);
    NoteChangeLocked();
}

void CGUIProgressBarWithText::SetProgressText(const char16_t* text)
{
    std::lock_guard<std::mutex> lock(m_noticeLock);
    m_progressText = text ? text : u"";
    if (!m_noticeShown)
        SetMessage(m_progressText.c_str());
}

void CGUIProgressBarWithText::ShowNotice(const char16_t* text)
{
    std::lock_guard<std::mutex> lock(m_noticeLock);
    m_noticeShown = text != nullptr;
    SetMessage(text ? text : m_progressText.c_str());
}

void CGUIProgressBarWithText::SetTextColor(uint32_t rgb)
{
    if (rgb == m_textColour)
        return;
    m_textColour = rgb;
    SetDirty(true);
}

std::u16string CGUIProgressBarWithText::GetMessage()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_text;
}

void CGUIProgressBarWithText::Draw()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_changedSinceDraw = false;
        DrawInRect(0, 0, m_bounds);
    }
    const std::u16string text = GetMessage();
    if (!text.empty()) {
        const int saved = GetTextStyle();
        SetTextStyle(1);
        RGBColor fore;
        IntToRGBColor(&fore, m_textColour);
        const RGBColor previous = GetForeColor();
        SetForeColor(fore);
        DrawTextInRect(CBigRect(m_bounds.left + m_inset, m_bounds.top, m_bounds.right - m_inset, m_bounds.bottom),
                       text.c_str(), m_alignment);
        SetForeColor(previous);
        SetTextStyle(saved);
    }
    SetDirty(false);
}

CGUITracker::CGUITracker()
{
    SetResizableHV(true, false);
    m_bounds.Set(0, 0, 8, 4);
}

CGUITracker::CGUITracker(int count, const char16_t* const* names, const char16_t* const* values) : CGUITracker()
{
    CGUIElement::SetAttributes(count, names, values);
}

void CGUITracker::SetZone(int index, uint32_t rgb, float threshold, bool partial)
{
    if (index < 0 || index > 3)
        return;
    m_zoneColour[index] = rgb;
    m_zoneThreshold[index] = threshold;
    m_zonePartial[index] = partial;
}

void CGUITracker::SetValue(float level)
{
    m_value = level;
    if (level > m_peak) {
        m_peak = level;
        if (level >= m_peakThreshold)
            m_peakTime = GetMilliseconds();
    }
}

float CGUITracker::GetShownLevel(uint32_t now) const
{
    const bool expired = m_peak >= m_value && MillisecondsBetween(m_peakTime, now) > 5000u;
    return (m_peakHold && !expired && m_peak > m_value) ? m_peak : m_value;
}

void CGUITracker::Draw()
{
    const uint32_t now = GetMilliseconds();
    const float level = GetShownLevel(now);
    if (m_peak >= m_value && MillisecondsBetween(m_peakTime, now) > 5000u)
        m_peak = -1.0f;
    const CBigRect& b = m_bounds;
    FillRectWithColour(b, 0x181818);
    int x0 = 0;
    for (int i = 0; i < m_zoneCount; ++i) {
        if (!(level > m_zoneThreshold[i]))
            break;
        float upper = i + 1 < m_zoneCount ? m_zoneThreshold[i + 1] : 1.0f;
        if (m_zonePartial[i])
            upper = std::min(upper, level);
        const int w = b.Width();
        int e = int(float(w) * upper);
        e = std::max(std::min(e, w - 3), 0);
        FillRectWithColour(CBigRect(b.left + x0, b.top, b.left + e + 2, b.bottom), m_zoneColour[i]);
        x0 = e + 2;
    }
    SetDirty(false);
}
