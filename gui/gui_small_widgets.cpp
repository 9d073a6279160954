/*
 * Paints three small widgets from state held in members. For the joystick and the line, a setter
 * stores the new state and sees to a repaint: the joystick marks itself dirty at once, while the
 * line clears a flag that its next Update turns into a dirty mark. Each Draw paints at the
 * widget's bounds and then clears the mark. The label can also be painted at a point the caller
 * chooses, without touching its bounds or its dirty mark.
 */
#include "gui/gui_small_widgets.h"

#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"

#include <array>

namespace {

constexpr int kLabelTextStyle = 8;

// Direction byte -> frame: each of the eight bits in turn around the circle, and between them the
// pair of neighbouring bits (128 and 1 close the circle).
const std::array<int, 256>& FrameTable()
{
    // Built once, on the first call. Bytes not listed keep frame 0: 3 (bits 1 and 2) gives frame
    // 2, but 5 (bits 1 and 4, not neighbours) gives 0.
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        const int pairs[][2] = {{1, 1},  {3, 2},   {2, 3},   {6, 4},   {4, 5},   {12, 6},   {8, 7},    {24, 8},
                                {16, 9}, {48, 10}, {32, 11}, {96, 12}, {64, 13}, {192, 14}, {128, 15}, {129, 16}};
        for (const auto& p : pairs)
            t[size_t(p[0])] = p[1];
        return t;
    }();
    return table;
}

void Pen(uint32_t rgb)
{
    RGBColor c;
    SetForeColor(*IntToRGBColor(&c, rgb));
}

}  // namespace

// ---- CGUIJoystick ----

CGUIJoystick::CGUIJoystick(int frameCount, const SkinImageData* image, uint32_t background)
    : m_frames(frameCount < 1 ? 1 : frameCount)
{
    if (image) {
        m_bitmap = std::make_unique<COffscreenBitmap>(image, m_frames, background, true, 1.0f);
        SetSize(m_bitmap->GetWidth(), m_bitmap->GetHeight());
    }
}

int CGUIJoystick::FrameForState(uint8_t state) { return FrameTable()[state]; }

void CGUIJoystick::SetState(uint8_t state)
{
    if (state == m_state)
        return;
    m_state = state;
    SetDirty(true);
}

void CGUIJoystick::SetAlternative(const SkinImageData* image, uint32_t background)
{
    // Cut into the same number of frames as the main strip, but the widget's size is left alone. A
    // null image drops the alternative, and Draw then falls back to the main strip even while
    // m_useAlternative is set.
    m_alternative = image ? std::make_unique<COffscreenBitmap>(image, m_frames, background, true, 1.0f) : nullptr;
    SetDirty(true);
}

void CGUIJoystick::SetUseAlternative(bool on)
{
    if (on == m_useAlternative)
        return;
    m_useAlternative = on;
    SetDirty(true);
}

void CGUIJoystick::Draw()
{
    COffscreenBitmap* bitmap = (m_useAlternative && m_alternative) ? m_alternative.get() : m_bitmap.get();
    if (bitmap) {
        // A frame the strip does not have shows the first.
        int frame = FrameForState(m_state);
        if (frame >= bitmap->GetFrameCount())
            frame = 0;
        BeginOffscreenDraw();
        bitmap->DrawFrame(m_bounds.left, m_bounds.top, frame, false);
        EndOffscreenDraw();
    }
    SetDirty(false);
}

bool CGUIJoystick::MouseDown(const GUIPoint*, uint32_t)
{
    m_pressed = true;
    return true;
}

bool CGUIJoystick::MouseUp(const GUIPoint*, uint32_t)
{
    // MouseDrag returns this flag, so drags stop being claimed once the button is up.
    m_pressed = false;
    return false;
}

// ---- CGUILine ----

void CGUILine::SetColours(uint32_t middle, uint32_t edge)
{
    m_middle = middle;
    m_edge = edge;
    m_drawn = false;
}

void CGUILine::Draw()
{
    // Uses the rows top, top + 1 and top + 2 whatever the height of the bounds.
    const CBigRect& b = m_bounds;
    Pen(m_edge);
    MovePenTo(b.left, b.top);
    DrawLineTo(b.right, b.top);
    MovePenTo(b.left, b.top + 2);
    DrawLineTo(b.right, b.top + 2);
    Pen(m_middle);
    MovePenTo(b.left, b.top + 1);
    DrawLineTo(b.right, b.top + 1);
    m_drawn = true;
    SetDirty(false);
}

void CGUILine::Update()
{
    if (!m_drawn)
        SetDirty(true);
}

// ---- CGUIControlLabel ----

CGUIControlLabel::CGUIControlLabel(const char16_t* text, const SkinImageData* image, uint32_t background)
    : m_text(text ? text : u"")
{
    SetDirectDraw(true);
    if (image) {
        m_bitmap = std::make_unique<COffscreenBitmap>(image, 1, background, true, 1.0f);
        SetSize(m_bitmap->GetWidth(), m_bitmap->GetHeight());
    }
}

void CGUIControlLabel::DrawAt(int x, int y)
{
    BeginOffscreenDraw();
    if (m_bitmap) {
        m_bitmap->DrawAt(x, y);
    } else if (!m_text.empty()) {
        // The text style is drawing state shared with other code, so it is put back afterwards. It
        // has to be set before GetTextWidth, or the box would be measured in another style.
        const int saved = GetTextStyle();
        SetTextStyle(kLabelTextStyle);
        DrawTextInRect(CBigRect(x, y, x + GetTextWidth(m_text.c_str()), y + 18), m_text.c_str(),
                       kTextFromLeft | kTextBaselineMiddle);
        SetTextStyle(saved);
    }
    EndOffscreenDraw();
}

void CGUIControlLabel::DrawCentredAt(int x, int y, const CBigRect* clip)
{
    BeginOffscreenDraw();
    if (clip)
        PushClipRect(clip);
    if (m_bitmap) {
        // A 20 x 10 bitmap centred on (100, 50) gets its top left at (91, 45): half the size back,
        // then one pixel to the right.
        m_bitmap->DrawAt(x - m_bitmap->GetWidth() / 2 + 1, y - m_bitmap->GetHeight() / 2);
    } else if (!m_text.empty()) {
        const int saved = GetTextStyle();
        SetTextStyle(kLabelTextStyle);
        const int w = GetTextWidth(m_text.c_str());
        // Adding the whole w to the left edge keeps odd widths intact: with x = 100 and w = 31 the
        // box runs from 86 to 117.
        DrawTextInRect(CBigRect(x + 1 - w / 2, y - 9, x + 1 - w / 2 + w, y + 9), m_text.c_str(),
                       kTextFromLeft | kTextBaselineMiddle);
        SetTextStyle(saved);
    }
    if (clip)
        PushClipRect(nullptr);
    EndOffscreenDraw();
}

void CGUIControlLabel::Draw()
{
    DrawAt(m_bounds.left, m_bounds.top);
    SetDirty(false);
}
