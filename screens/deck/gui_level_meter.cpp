/*
 * Turns peak levels into lit segments and draws them, or hands them to a controller as LED values.
 * Update reads one source, in the order channel components, stereo component, deck decoder, and
 * stores the lit counts that Draw and GetLEDValue use. Levels pushed in through the setters skip
 * that step and are scaled in Draw. The segment count follows the longer side of the bounds, so it
 * changes with each resize. The source pointers are borrowed: the meter never releases them.
 */
#include "screens/deck/gui_level_meter.h"

#include "audio/graph/audio_processing_component.h"
#include "bus/app_message_ids.h"
#include "foundation/clock.h"
#include "deck/turntable_decoder.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_widgets.h"
#include "screens/deck/deck_widget_support.h"

#include <algorithm>
#include <string_view>

int LevelMeterLitSegments(double levelDB, int segments, double top, double floor)
{
    // An empty or inverted scale lights nothing, which also keeps the division below from a zero
    // divisor.
    if (top + floor <= 0.0)
        return 0;
    // With top 0, floor 30 and 8 segments, -12 dB gives 18 / 30 = 0.6, then 4.8, cut to 4 lit.
    // Levels beyond either end of the scale are clamped, so kNoPeak comes out as 0.
    const double f = std::clamp((levelDB + floor) / (top + floor), 0.0, 1.0);
    return int(double(segments) * f);
}

CGUILevelMeter::CGUILevelMeter() { Init(); }

CGUILevelMeter::CGUILevelMeter(int count, const char16_t* const* names, const char16_t* const* values)
{
    Init();
    SetAttributes(count, names, values);
}

CGUILevelMeter::CGUILevelMeter(uint32_t background)
{
    Init();
    // Init has already built strips on the default background; they are built again because the
    // colour goes into the bitmaps.
    m_backgroundColour = background;
    RebuildStrips();
}

void CGUILevelMeter::Init()
{
    NameTask(this, u"CGUILevelMeter");
    SetResizableHV(false, true);
    RegisterForAppMessage(kChangedSongDeck, this);
    RebuildStrips();
}

CGUILevelMeter::~CGUILevelMeter()
{
    UnregisterFromAppMessage(kChangedSongDeck, this);
    if (m_backgroundIndex >= 0)
        UnregisterFromAppMessage(kUpdateColors, this);
}

void CGUILevelMeter::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        const std::u16string_view n(names[i] ? names[i] : u"");
        const char16_t* v = values[i];
        if (n == u"draw_bars") {
            m_drawBars = AttributeIsTrue(v);
        } else if (n == u"stereo") {
            m_stereo = AttributeIsTrue(v);
        } else if (n == u"horizontal") {
            m_horizontal = AttributeIsTrue(v);
            SetResizableHV(true, !m_horizontal);
        } else if (n == u"background") {
            m_backgroundColour = CColorManager::ParseColor(v);
            const int index = CColorManager::FindColor(v);
            if (index >= 0 && m_backgroundIndex < 0)
                RegisterForAppMessage(kUpdateColors, this);
            m_backgroundIndex = index >= 0 ? index : m_backgroundIndex;
        } else if (n == u"size") {
            m_ledCount = AttributeToInt(v);
            m_segments = m_ledCount;
        }
    }
    // Runs after the loop so that "horizontal" and "background" count in whatever order they come,
    // and before the sizing, which measures the strips.
    RebuildStrips();
    // Calls the base directly, so the segment count is worked out below from the resulting bounds.
    // A stretchable vertical meter without strip images asks for 9 x 6 = 54 pixels, which gives 54
    // / 8 = 6 segments.
    CGUITaskElement::SetSize(GetLayoutWidth(), GetLayoutHeight());
    m_segments = std::max(m_bounds.Width(), m_bounds.Height()) / kSegmentPitch;
}

// Each strip holds three frames, picked by DrawBar. A missing skin image leaves its pointer null;
// DrawBar then paints nothing and the layout falls back on 9 pixels.
void CGUILevelMeter::RebuildStrips()
{
    const char16_t* offName = m_horizontal ? u"gLevel_LED_Horizontal_OFF.png" : u"gLevel_LED_OFF.png";
    const char16_t* onName = m_horizontal ? u"gLevel_LED_Horizontal_ON.png" : u"gLevel_LED_ON.png";
    const SkinImageData* off = FindSkinImage(offName);
    const SkinImageData* on = FindSkinImage(onName);
    m_off = off ? std::make_unique<COffscreenBitmap>(off, 3, m_backgroundColour, m_horizontal, 1.0f) : nullptr;
    m_on = on ? std::make_unique<COffscreenBitmap>(on, 3, m_backgroundColour, m_horizontal, 1.0f) : nullptr;
}

bool CGUILevelMeter::Receive(int message, intptr_t value, void* sender)
{
    if (message == kUpdateColors) {
        if (m_backgroundIndex >= 0)
            m_backgroundColour = CColorManager::GetColor(m_backgroundIndex);
        // The background is part of the strips, so a new colour shows only once they are rebuilt.
        RebuildStrips();
        SetDirty(true);
        return false;
    }
    if (message == kChangedSongDeck && value == GetDeckIndex() && sender == GetVirtualPlayerManager() &&
        sender != nullptr) {
        // Empties the bars at once on a song change rather than leaving the old song's level
        // standing until the next reading.
        m_leftLit = m_rightLit = 0;
        SetDirty(true);
        return true;
    }
    return false;
}

void CGUILevelMeter::SetMeterComponent(CAudioProcessingComponent* component)
{
    m_stereoSource = component;
    // A last count of -1 makes Update accept even a missing reading, so the bars of the former
    // source fall to zero instead of standing still.
    ResetLast();
}

void CGUILevelMeter::SetChannelComponent(CAudioProcessingComponent* component, bool right)
{
    (right ? m_rightSource : m_leftSource) = component;
    ResetLast();
}

void CGUILevelMeter::SetRecordingManager(void* recorder)
{
    m_recorder = recorder;
    ResetLast();
}

void CGUILevelMeter::SetScaleTop(double dB)
{
    m_top = dB;
    ResetLast();
}

void CGUILevelMeter::SetScaleFloor(double dB)
{
    m_floor = dB;
    ResetLast();
}

void CGUILevelMeter::SetStereo(bool on)
{
    m_stereo = on;
    ResetLast();
}

// The unit depends on how the meter draws: with segments the value is a fraction of their number,
// with the plain bar it is a level in dB on the top/floor scale.
void CGUILevelMeter::SetLevel(double value)
{
    if (value != m_level) {
        m_level = value;
        SetDirty(true);
    }
}

// The fraction is not clamped here. At 1.2 with 8 segments Draw gets 9, and DrawBar still stops at
// the eighth; a negative value lights none.
void CGUILevelMeter::SetLeftLevel(double fraction)
{
    if (fraction != m_leftLevel) {
        m_leftLevel = fraction;
        SetDirty(true);
    }
}

void CGUILevelMeter::SetRightLevel(double fraction)
{
    if (fraction != m_rightLevel) {
        m_rightLevel = fraction;
        SetDirty(true);
    }
}

void CGUILevelMeter::SetClip(bool on)
{
    if (on != m_clip) {
        m_clip = on;
        SetDirty(true);
    }
}

void CGUILevelMeter::Update()
{
    const bool visible = IsAttached() && IsVisible();
    // No reading is taken while a repaint is waiting, nor for a recorder, whose levels are pushed
    // in.
    if (!IsDirty() && !m_recorder && m_drawBars) {
        CTurntableDecoder* decoder = GetDeckIndex() >= 0 ? GetTurntableDecoder() : nullptr;
        const bool anySource = m_leftSource || m_rightSource || m_stereoSource || decoder;
        if (anySource || m_lastLeft < 0 || m_lastRight < 0) {
            float left = kNoPeak, right = kNoPeak;
            if (m_leftSource) {
                left = m_leftSource->ReadPeakDB(2);
                right = m_rightSource ? m_rightSource->ReadPeakDB(2) : kNoPeak;
            } else if (m_rightSource) {
                right = m_rightSource->ReadPeakDB(2);
            } else if (m_stereoSource) {
                left = m_stereoSource->ReadPeakDB(0);
                right = m_stereoSource->ReadPeakDB(1);
            } else if (decoder) {
                left = decoder->TakePeakLevelDB(0);
                right = decoder->TakePeakLevelDB(1);
            }
            // A side without a reading keeps its bar, unless its last count was reset to -1. Only
            // a changed count causes a repaint: -12 and -12.5 dB both light 4 of 8 segments on the
            // default scale.
            auto step = [&](float reading, int* lit, int* last) {
                if (reading == kNoPeak && *last >= 0)
                    return;
                *lit = LevelMeterLitSegments(reading, m_segments, m_top, m_floor);
                if (*lit != *last && visible)
                    SetDirty(true);
                *last = *lit;
            };
            step(left, &m_leftLit, &m_lastLeft);
            step(right, &m_rightLit, &m_lastRight);
        }
    }
    // A hidden meter drops its dirty flag; left set, it would block the readings above.
    if (!visible)
        SetDirty(false);
}

float CGUILevelMeter::GetUrgency(uint32_t now)
{
    // Grows with the time since the time stamp and turns positive after 20 ms, or 100 ms with a
    // recorder. At 50 ms it is 0.03 without one and -0.05 with one.
    if (IsVisible() && IsDirty())
        return float(MillisecondsBetween(GetTimeStamp(), now)) / 1000.0f - (m_recorder ? 0.1f : 0.02f);
    return -10.0f;
}

void CGUILevelMeter::Attach(CGUILayoutContainer* parent)
{
    CGUITaskElement::Attach(parent);
    // Clears the peaks of the source Update would read, so the meter does not open with a level
    // from before it was attached. The decoder's two results are dropped on purpose.
    if (m_leftSource || m_rightSource) {
        if (m_leftSource)
            m_leftSource->ResetPeaks();
        if (m_rightSource)
            m_rightSource->ResetPeaks();
    } else if (m_stereoSource) {
        m_stereoSource->ResetPeaks();
    } else if (CTurntableDecoder* decoder = GetDeckIndex() >= 0 ? GetTurntableDecoder() : nullptr) {
        decoder->TakePeakLevelDB(0);
        decoder->TakePeakLevelDB(1);
    }
}

void CGUILevelMeter::SetSize(int32_t width, int32_t height)
{
    CGUITaskElement::SetSize(width, height);
    // Only whole segments count: 100 pixels give 12, with 4 pixels left over.
    m_segments = std::max(width, height) / kSegmentPitch;
}

int32_t CGUILevelMeter::GetLayoutWidth()
{
    const int stripWidth = m_on ? m_on->GetWidth() : 9;
    if (m_horizontal)
        return stripWidth * 6;
    return m_stereo ? stripWidth * 2 : stripWidth;
}

int32_t CGUILevelMeter::GetLayoutHeight()
{
    const int stripHeight = m_on ? m_on->GetHeight() : 9;
    if (m_horizontal)
        return m_stereo ? stripHeight * 2 : stripHeight;
    // A stretchable meter asks for a modest six strips and takes its segment count from the size
    // it is given; a fixed one asks for room according to the count it has.
    return IsResizableDir(false) ? stripHeight * 6 : stripHeight * m_segments;
}

void CGUILevelMeter::DrawBar(int lit, bool secondColumn)
{
    if (!m_on || !m_off)
        return;
    const int w = m_on->GetWidth(), h = m_on->GetHeight();
    for (int k = 0; k < m_segments; ++k) {
        const int fromEnd = m_segments - k;  // 1 for the last segment
        // Of 8 segments, the last uses frame 0, the two before it frame 1 and the first five frame
        // 2.
        const int frame = fromEnd == 1 ? 0 : (fromEnd <= 3 ? 1 : 2);
        // The clip flag lights the last segment whatever the level is.
        const bool on = k < lit || (fromEnd == 1 && m_clip);
        int x, y;
        if (m_horizontal) {
            x = m_bounds.left + k * kSegmentPitch;
            y = secondColumn ? m_bounds.bottom - h : m_bounds.top;
        } else {
            x = secondColumn ? m_bounds.right - w : m_bounds.left;
            // Segment 0 stands at the bottom and the bar grows upwards; the second column keeps to
            // the opposite edge.
            y = m_bounds.bottom - (k + 1) * kSegmentPitch;
        }
        (on ? m_on : m_off)->DrawFrame(x, y, frame, !m_horizontal);
    }
}

void CGUILevelMeter::Draw()
{
    if (m_drawBars || m_recorder) {
        // A meter with no node and no deck of its own shows the levels its owner sets (the recorder,
        // a sample-player slot).
        const bool set = m_recorder || (!m_leftSource && !m_rightSource && !m_stereoSource && GetDeckIndex() < 0);
        if (m_stereo) {
            DrawBar(set ? int(m_segments * m_leftLevel) : m_leftLit, false);
            DrawBar(set ? int(m_segments * m_rightLevel) : m_rightLit, true);
        } else {
            // One bar shows the whole-number mean of both sides: 5 and 2 lit give 3.
            DrawBar(set ? int(m_segments * m_level) : (m_leftLit + m_rightLit) / 2, false);
        }
    } else {
        const int height = m_bounds.Height();
        // Same scale as LevelMeterLitSegments, but in pixels: with floor 30, -15 dB fills half the
        // height.
        const double f = m_top + m_floor > 0.0 ? std::clamp((m_level + m_floor) / (m_top + m_floor), 0.0, 1.0) : 0.0;
        const int lit = int(height * f);
        FillRectWithColour(m_bounds, 0);
        FillRectWithColour(CBigRect(m_bounds.left, m_bounds.bottom - lit, m_bounds.right, m_bounds.bottom), 0x00CC00);
    }
    SetDirty(false);
}

uint8_t CGUILevelMeter::GetLEDValue(int index, int count)
{
    // A meter too small for one segment lights nothing.
    if (m_segments <= 0)
        return 0;
    if (count <= 2)
        return uint8_t((m_ledCount / m_segments) * (index == 0 ? m_leftLit : m_rightLit));
    // The first half of the LEDs shows the left side, the rest the right, each counted from its
    // own start. With 16 LEDs, m_ledCount 8 and 6 of 12 segments lit on both sides, 8 * 6 / 12 =
    // 4, so LEDs 0 to 3 and 8 to 11 are on. Multiplying first keeps the integer division from
    // losing the ratio.
    const int half = count / 2;
    const int lit = index < half ? m_leftLit : m_rightLit;
    const int position = index < half ? index : index - half;
    return position < m_ledCount * lit / m_segments ? 127 : 0;
}
