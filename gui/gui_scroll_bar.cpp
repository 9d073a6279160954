/*
 * Keeps one scrolled window's content inside its view and shows the position as a thumb on a
 * track. The target's bounds hold the scroll position: page, arrow, wheel and programmatic moves
 * shift those bounds, Clamp limits them, and UpdateThumb derives the thumb from the result. A
 * thumb drag runs the other way, from thumb to content through ContentFromThumb, after which the
 * thumb is computed again. Held presses repeat through one polling task shared by all bars, whose
 * messages arrive in Receive. That task may have to be stopped from inside its own message, so its
 * deletion is then put off.
 */
#include "gui/gui_scroll_bar.h"

#include "bus/app_message_ids.h"
#include "bus/polling_task.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_scrolled_window.h"
#include "gui/offscreen_bitmap.h"
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>

namespace {

// Space kept free at each end of the track, along the bar, for the rounded caps.
constexpr int kEndLength = 10;
constexpr int kFirstStep = 17;
constexpr uint32_t kFirstRepeatMs = 500;
constexpr int kRepeatStartMs = 200;
constexpr int kRepeatFloorMs = 50;
constexpr int kRepeatDropMs = 25;
// Equals half of the 10-pixel disc, so a press on a rounded cap, which is drawn outside the track
// or thumb rectangle, still counts as a press on that part.
constexpr int kPressSlop = 5;

// Looks the colour up by name on each call, so a changed colour table takes effect at the next
// drawing without a cached value to refresh.
uint32_t NamedColour(const char16_t* name) { return CColorManager::GetColor(CColorManager::FindColor(name)); }

// The one repeat task all scroll bars share (one bar repeats at a time). A task stopped while it is
// delivering its own message is only deleted at the next start or stop, after its Run has returned.
CPollingTask* g_repeatTask = nullptr;
// Owned here once it is parked; DeleteRetired frees it.
CPollingTask* g_retiredTask = nullptr;
// Above zero while Receive is handling a repeat message, which means a task's Run may still be on
// the call stack and the task must not be deleted.
int g_delivering = 0;

// Does nothing while a message is being delivered, so it can be called from inside Receive; the
// parked task then waits for a later call.
void DeleteRetired()
{
    if (g_retiredTask && g_delivering == 0) {
        delete g_retiredTask;
        g_retiredTask = nullptr;
    }
}

}  // namespace

CGUIScrollEnd::CGUIScrollEnd(int size) : m_size(std::max(size, 1))
{
    // One coverage byte per pixel, stored row by row. Coverage falls from 1 to 0 over the one
    // pixel around the circle's edge, measured from the pixel's centre. For size 10, row 0 column
    // 4 lies 4.53 from the centre, giving 5 - 4.53 + 0.5 = 0.97 and a mask of 247, while the
    // corner at distance 6.36 gives 0.
    m_mask.resize(size_t(m_size) * size_t(m_size));
    const double half = m_size / 2.0;
    for (int r = 0; r < m_size; ++r)
        for (int c = 0; c < m_size; ++c) {
            const double y = r + 0.5 - half, x = c + 0.5 - half;
            const double coverage = std::clamp(half - std::sqrt(x * x + y * y) + 0.5, 0.0, 1.0);
            m_mask[size_t(r) * size_t(m_size) + size_t(c)] = uint8_t(coverage * 255.0);
        }
    SetSize(m_size, m_size);
}

void CGUIScrollEnd::DrawHalf(int x, int y, int half, bool trackStyle, uint32_t trackColour, uint32_t colour)
{
    // Pixels are written straight to the canvas, so window coordinates are first made relative to
    // the target's origin and each pixel is checked against the canvas size.
    const DrawingTarget target = GetDrawingTarget();
    if (!target.canvas)
        return;
    const int n = m_size;
    // Selects the rows and columns of the wanted half. For size 10, half 3 takes rows 5 to 9 with
    // all columns, and half 0 takes columns 0 to 4 with all rows.
    const int r0 = half == 3 ? n / 2 : 0, r1 = half == 2 ? n / 2 : n;
    const int c0 = half == 1 ? n / 2 : 0, c1 = half == 0 ? n / 2 : n;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            const int m = MaskAt(r, c);
            const int px = x + (c - c0), py = y + (r - r0);
            const int cx = px - target.left, cy = py - target.top;
            if (cx < 0 || cy < 0 || cx >= target.canvas->Width() || cy >= target.canvas->Height())
                continue;
            // Bar style blends with what is already on the canvas, so whatever lies beneath a cap
            // has to be drawn before it.
            const uint32_t under = target.canvas->GetPixel(cx, cy) & 0xFFFFFF;
            const uint32_t top = trackStyle ? trackColour : colour;
            const uint32_t bottom = trackStyle ? colour : under;
            uint32_t out = 0;
            for (int shift : {0, 8, 16}) {
                const uint32_t a = (top >> shift) & 0xFF, b = (bottom >> shift) & 0xFF;
                // The weights m and 255 - m add up to 255 but the shift divides by 256, so a
                // channel of 102 under a full mask comes out as 101.
                out |= (((a * uint32_t(m) + b * uint32_t(255 - m)) >> 8) & 0xFF) << shift;
            }
            target.canvas->PutPixel(cx, cy, out);
            target.canvas->AddDirty({cx, cy, cx + 1, cy + 1});
        }
}

CGUIScrollBar::CGUIScrollBar(const CBigRect& bounds, int orientation)
    : m_orientation(orientation == kHorizontal ? kHorizontal : kVertical), m_end(std::make_unique<CGUIScrollEnd>(10))
{
    m_bounds = bounds;
    // Has to come before UpdateThumb, which places the arrows and the track's end by the sizes
    // measured here.
    BuildArrows();
    UpdateThumb();
    RegisterForAppMessage(kUpdateColors, this);
}

CGUIScrollBar::~CGUIScrollBar()
{
    // The shared task carries this bar's address as its message value, so it must be stopped
    // before the bar goes away.
    if (m_repeating)
        StopRepeat();
    UnregisterFromAppMessage(kUpdateColors, this);
}

// Runs at construction and again on kUpdateColors, because the bitmaps are built with the end
// colour and do not follow a later change by themselves.
void CGUIScrollBar::BuildArrows()
{
    const uint32_t end = NamedColour(u"kRGBScrollBarEndColor");
    const bool vertical = m_orientation == kVertical;
    const char16_t* names[4] = {
        vertical ? u"UPArrowON.png" : u"LeftArrowON.png", vertical ? u"UPArrowOFF.png" : u"LeftArrowOFF.png",
        vertical ? u"DownArrowON.png" : u"RightArrowON.png", vertical ? u"DownArrowOFF.png" : u"RightArrowOFF.png"};
    std::unique_ptr<COffscreenBitmap>* slots[4] = {&m_arrowStartOn, &m_arrowStartOff, &m_arrowEndOn, &m_arrowEndOff};
    for (int i = 0; i < 4; ++i) {
        const SkinImageData* image = FindEmbeddedImage(names[i]);
        slots[i]->reset(image ? new COffscreenBitmap(image, 1, end, true, 1.0f) : nullptr);
    }
    // An arrow without an image still reserves 20 pixels along the bar, so the layout holds and
    // only the picture is absent. The released images alone decide the sizes.
    auto axisSize = [&](const std::unique_ptr<COffscreenBitmap>& bitmap) {
        if (!bitmap)
            return 20;
        return vertical ? bitmap->GetHeight() : bitmap->GetWidth();
    };
    m_arrowStartSize = axisSize(m_arrowStartOff);
    m_arrowEndSize = axisSize(m_arrowEndOff);
}

void CGUIScrollBar::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    UpdateThumb();
}

// With a right gap allowed, the empty part between the content's right and the view's right counts
// as content. For content -250..50 in a view 0..100 the length is 300 + 50 = 350, so the scroll
// range is 250 and the thumb stands exactly at the end of the track.
int CGUIScrollBar::ContentLength(const CBigRect& content, const CBigRect& view) const
{
    int length = Length(content);
    if (m_orientation == kHorizontal && m_allowRightGap && content.right < view.right)
        length += view.right - content.right;
    return length;
}

void CGUIScrollBar::UpdateThumb()
{
    const CBigRect& b = m_bounds;
    const int a1 = m_arrowStartSize, a2 = m_arrowEndSize;
    // A vertical bar from 0 to 200 with two 20-pixel arrows gets a track of 10..150, the start
    // arrow at 159..179 and the end arrow at 180..200. The pixel between the arrows is left for a
    // separating line.
    if (m_orientation == kVertical) {
        m_track.Set(b.left, b.top + kEndLength, b.right, b.bottom - a1 - a2 - kEndLength);
        m_arrowStartRect.Set(b.left + 1, b.bottom - a1 - a2 - 1, b.right + 1, b.bottom - a2 - 1);
        m_arrowEndRect.Set(b.left + 1, b.bottom - a2, b.right + 1, b.bottom);
    } else {
        m_track.Set(b.left + kEndLength, b.top, b.right - a1 - a2 - kEndLength, b.bottom);
        m_arrowStartRect.Set(b.right - a1 - a2 - 1, b.top + 1, b.right - a2 - 1, b.bottom + 1);
        m_arrowEndRect.Set(b.right - a2, b.top + 1, b.right, b.bottom + 1);
    }
    // Without a target, or when the content is shorter than the view, the thumb keeps this full
    // track length.
    CBigRect thumb = m_track;
    if (m_orientation == kVertical) {
        thumb.left += 1;
        thumb.right -= 1;
    } else {
        thumb.top += 1;
        thumb.bottom -= 1;
    }
    if (m_target) {
        const CBigRect content = m_target->GetBounds();
        const CBigRect view = m_target->GetViewRect();
        const int c = ContentLength(content, view), v = Length(view), k = Length(m_track);
        if (c >= v && c != 0 && v != 0 && k != 0) {
            // Thumb length is to track length as view is to content, and the free travel maps to
            // the scroll range. With content 1000, view 200 and track 140 the thumb is 28 long;
            // scrolled by 400 it starts 400 * 112 / 800 = 56 pixels into the track. Equal lengths
            // are handled apart because c - v would divide by zero.
            const int e = int(float(v * k) / float(c) + 0.5f);
            const int f = c == v ? 0 : int(float(Start(view) - Start(content)) * float(k - e) / float(c - v) + 0.5f);
            const int start = Start(m_track) + f;
            const int end = std::min(End(m_track), start + e);
            if (m_orientation == kVertical) {
                thumb.top = start;
                thumb.bottom = end;
            } else {
                thumb.left = start;
                thumb.right = end;
            }
        }
    }
    if (thumb.left != m_thumb.left || thumb.top != m_thumb.top || thumb.right != m_thumb.right ||
        thumb.bottom != m_thumb.bottom) {
        m_thumb = thumb;
        SetDirty(true);
    }
}

// Works along the bar's axis only. Content may not start after the view does, and content shorter
// than the view is pinned to the view's start. Longer content may not end before the view's end
// unless a right gap is allowed: content -250..50 in a view 0..100 moves by 50 to -200..100.
bool CGUIScrollBar::Clamp(CBigRect* content, const CBigRect& view) const
{
    const CBigRect before = *content;
    if (Start(*content) > Start(view))
        Shift(content, Start(view) - Start(*content));
    if (Length(*content) < Length(view)) {
        if (Start(*content) < Start(view))
            Shift(content, Start(view) - Start(*content));
    } else if (End(*content) < End(view) && !(m_orientation == kHorizontal && m_allowRightGap)) {
        Shift(content, End(view) - End(*content));
    }
    return before.left != content->left || before.top != content->top;
}

// Needs a target, which the callers check. For a CGUIScrolledElementWindow the resize stacks the
// children again and updates its bars, so this bar's UpdateFromContent can run inside this call.
void CGUIScrollBar::ApplyContent(const CBigRect& content)
{
    m_target->MoveTo(content.left, content.top);
    m_target->SetSize(content.Width(), content.Height());
}

int CGUIScrollBar::LimitTowardEnd(int delta, const CBigRect& content, const CBigRect& view) const
{
    if (m_orientation != kHorizontal || delta >= 0)
        return delta;
    // Clamp does not hold the end when a right gap is allowed, so pages and arrow steps are
    // limited here. With the content's right at 130 and the view's at 100, a step of -84 becomes
    // -30; once the right edges meet or a gap exists, the step becomes 0.
    return std::max(delta, std::min(0, view.right - content.right));
}

void CGUIScrollBar::UpdateFromContent()
{
    if (m_target) {
        CBigRect content = m_target->GetBounds();
        if (Clamp(&content, m_target->GetViewRect()))
            m_target->MoveTo(content.left, content.top);
    }
    UpdateThumb();
}

// Positive values move the content right or down, which shows more of its start. Clamp covers only
// the bar's own axis, so a move across it is applied as given; the wheel handlers pass 0 there.
void CGUIScrollBar::ScrollBy(int dx, int dy)
{
    if (!m_target)
        return;
    const CBigRect old = m_target->GetBounds();
    CBigRect content = old;
    content.Offset(dx, dy);
    Clamp(&content, m_target->GetViewRect());
    // At the end of the range nothing moved, so no redraw is requested.
    if (content.left == old.left && content.top == old.top)
        return;
    m_target->SetDirty(true);
    ApplyContent(content);
    UpdateThumb();
}

void CGUIScrollBar::EnsureVisible(int start, int end)
{
    if (!m_target)
        return;
    const CBigRect view = m_target->GetViewRect();
    const CBigRect original = m_target->GetBounds();
    if (start < Start(view)) {
        CBigRect content = original;
        Shift(&content, Start(view) - start);
        m_target->SetDirty(true);
        m_target->MoveTo(content.left, content.top);
        UpdateFromContent();
    }
    if (end > End(view)) {
        // Starts again from the original position and not from the result of the first step,
        // because `end` was measured against that position. When both ends stick out this second
        // move replaces the first, which is how the end wins.
        CBigRect content = original;
        Shift(&content, End(view) - end);
        m_target->SetDirty(true);
        m_target->MoveTo(content.left, content.top);
        UpdateFromContent();
    }
    SetDirty(true);
}

void CGUIScrollBar::CenterOn(int start, int end)
{
    if (!m_target)
        return;
    const CBigRect view = m_target->GetViewRect();
    // For a view 0..100 and a range 140..160 the middle is 150 and the centre 50, so the content
    // moves by -100. UpdateFromContent then pulls it back into range, so a range near either end
    // of the content may stay off centre.
    const int middle = start + (end - start) / 2;
    const int centre = Start(view) + Length(view) / 2;
    if (middle != centre) {
        CBigRect content = m_target->GetBounds();
        Shift(&content, centre - middle);
        m_target->MoveTo(content.left, content.top);
        UpdateFromContent();
    }
    SetDirty(true);
}

void CGUIScrollBar::Page(bool towardStart)
{
    if (!m_target)
        return;
    const CBigRect view = m_target->GetViewRect();
    if (Length(view) < 17)
        return;
    // Keeps 16 pixels of the previous page in sight: a view of 200 moves by 184.
    const int page = Length(view) - 16;
    CBigRect content = m_target->GetBounds();
    Shift(&content, towardStart ? page : LimitTowardEnd(-page, content, view));
    Clamp(&content, view);
    ApplyContent(content);
    UpdateThumb();
}

void CGUIScrollBar::ArrowStep(bool towardStart)
{
    if (!m_target || m_step <= 0)
        return;
    const CBigRect view = m_target->GetViewRect();
    CBigRect content = m_target->GetBounds();
    Shift(&content, towardStart ? m_step : LimitTowardEnd(-m_step, content, view));
    Clamp(&content, view);
    ApplyContent(content);
    // Grows even when the content is already at its limit and did not move; MouseDown sets it back
    // to 17 for a new press.
    ++m_step;
    UpdateThumb();
    SetDirty(true);
}

// The inverse of the thumb formula in UpdateThumb, for dragging. With content 1000, view 200,
// track 140 and thumb 28, a thumb 56 pixels into the track gives 800 * 56 / 112 = 400 pixels
// scrolled.
void CGUIScrollBar::ContentFromThumb()
{
    if (!m_target)
        return;
    const CBigRect content = m_target->GetBounds();
    const CBigRect view = m_target->GetViewRect();
    const int c = ContentLength(content, view), v = Length(view);
    const int travel = Length(m_track) - Length(m_thumb);
    // Content that fits has nothing to scroll, and a thumb as long as the track would make the
    // division below one by zero.
    if (v >= c || travel <= 0)
        return;
    // The product is formed in 64 bits because a long content times the thumb offset could exceed
    // an int.
    const int start = Start(view) - int((long long)(c - v) * (Start(m_thumb) - Start(m_track)) / travel);
    CBigRect moved = content;
    Shift(&moved, start - Start(content));
    ApplyContent(moved);
}

CBigRect CGUIScrollBar::Extended(const CBigRect& r) const
{
    CBigRect out = r;
    if (m_orientation == kVertical) {
        out.top -= kPressSlop;
        out.bottom += kPressSlop;
    } else {
        out.left -= kPressSlop;
        out.right += kPressSlop;
    }
    return out;
}

bool CGUIScrollBar::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (!point || (modifiers & 0x80))
        return false;
    m_dragging = m_paging = m_arrowPressed = false;
    m_pressPoint = *point;
    if (!IsVisible())
        return false;
    // The thumb is tested before the track because it lies on the track, and a press on both must
    // start a drag.
    const CBigRect thumb = Extended(m_thumb);
    if (InRect(thumb, *point)) {
        m_dragStartThumb = m_thumb;
        m_dragging = true;
    } else if (InRect(Extended(m_track), *point)) {
        // True means toward the start. One page moves at once; the repeat task adds more only if
        // the button stays down.
        m_direction = Along(*point) < Start(thumb);
        Page(m_direction);
        m_paging = true;
        StartRepeat();
    } else if (InRect(m_arrowStartRect, *point) || InRect(m_arrowEndRect, *point)) {
        m_direction = InRect(m_arrowStartRect, *point);
        m_arrowPressed = true;
        m_step = kFirstStep;
        ArrowStep(m_direction);
        StartRepeat();
    }
    // Returns false for handled presses too, so the result does not tell whether the bar took the
    // press.
    return false;
}

bool CGUIScrollBar::MouseDrag(const GUIPoint* point)
{
    if (!m_dragging || !point)
        return false;
    // Measured from the thumb as it was at the press, not from its last place, so after the mouse
    // has overshot an end the thumb meets it again at the same grip point.
    CBigRect thumb = m_dragStartThumb;
    Shift(&thumb, Along(*point) - Along(m_pressPoint));
    if (End(thumb) > End(m_track))
        Shift(&thumb, End(m_track) - End(thumb));
    if (Start(thumb) < Start(m_track))
        Shift(&thumb, Start(m_track) - Start(thumb));
    m_thumb = thumb;
    ContentFromThumb();
    // Puts the content in range and recomputes the thumb from it, so the final thumb may differ by
    // rounding from the one just set.
    UpdateFromContent();
    SetDirty(true);
    return true;
}

bool CGUIScrollBar::MouseUp(const GUIPoint*, uint32_t)
{
    // If Receive already ended an arrow press because the mouse left the arrow, both flags are
    // clear and the task is not stopped twice.
    if (m_paging || m_arrowPressed) {
        StopRepeat();
        if (m_arrowPressed)
            SetDirty(true);
    }
    m_dragging = m_paging = m_arrowPressed = false;
    return false;
}

CPollingTask* CGUIScrollBar::GetRepeatTask() { return g_repeatTask; }

void CGUIScrollBar::StartRepeat()
{
    if (g_repeatTask) {
        // Another bar still repeats: only one bar repeats at a time.
        g_repeatTask->Stop(false);
        g_retiredTask = g_repeatTask;
        g_repeatTask = nullptr;
    }
    DeleteRetired();
    // The message carries this bar's address as its value, and Receive drops those meant for
    // another bar. Timing and message are set before Start so that the first tick already has
    // them.
    RegisterForAppMessage(kPollingTask, this);
    g_repeatTask = new CPollingTask;
    g_repeatTask->SetTiming(true, kFirstRepeatMs, kRepeatStartMs);
    g_repeatTask->SetMessage(kPollingTask, reinterpret_cast<intptr_t>(this));
    m_repeatInterval = kRepeatStartMs;
    m_repeating = true;
    g_repeatTask->Start();
}

void CGUIScrollBar::StopRepeat()
{
    // Another bar may have taken over the shared task since this one started, so only a task that
    // carries this bar's address is stopped.
    if (g_repeatTask && g_repeatTask->GetValue() == reinterpret_cast<intptr_t>(this)) {
        g_repeatTask->Stop(false);
        DeleteRetired();
        if (g_delivering) {
            // Reached when Receive itself stops the repeat: the task is still inside its Run, so
            // it is parked for DeleteRetired.
            g_retiredTask = g_repeatTask;
        } else {
            delete g_repeatTask;
        }
        g_repeatTask = nullptr;
    }
    m_repeatInterval = kRepeatStartMs;
    m_repeating = false;
    UnregisterFromAppMessage(kPollingTask, this);
}

bool CGUIScrollBar::Receive(int message, intptr_t value, void* sender)
{
    if (message == kUpdateColors) {
        BuildArrows();
        SetDirty(true);
        return false;
    }
    if (message != kPollingTask || value != reinterpret_cast<intptr_t>(this))
        return false;
    if (m_repeatInterval > kRepeatFloorMs)
        m_repeatInterval -= kRepeatDropMs;
    ++g_delivering;
    // The sender is compared so that a message from an earlier task does not change the current
    // one's timing.
    if (g_repeatTask && sender == g_repeatTask)
        g_repeatTask->SetTiming(true, uint32_t(m_repeatInterval), uint32_t(m_repeatInterval));
    int x = 0, y = 0;
    // Reads the mouse's present position, since the press point says nothing about where it is
    // now. GUIPoint takes the vertical coordinate first.
    GetGUIHooks().GetMousePosition(&x, &y);
    const GUIPoint mouse{int16_t(y), int16_t(x)};
    const CBigRect thumb = Extended(m_thumb);
    if (!InRect(thumb, mouse) && InRect(Extended(m_track), mouse) && IsVisible()) {
        // Only a vertical bar pages repeatedly; a horizontal one moves one page per press. Paging
        // pauses once the thumb reaches the mouse, but the task keeps running, so it goes on if
        // the mouse moves further along the track.
        if (m_paging && m_orientation == kVertical) {
            const bool notReached = m_direction ? Along(mouse) < Start(m_thumb) : Along(mouse) >= End(m_thumb);
            if (notReached)
                Page(m_direction);
        }
    } else if (m_arrowPressed) {
        if (InRect(m_direction ? m_arrowStartRect : m_arrowEndRect, mouse)) {
            ArrowStep(m_direction);
        } else {
            // Ends the press for good: moving back onto the arrow does not resume it, and a new
            // press is needed. The redraw brings back the released arrow image.
            m_arrowPressed = false;
            StopRepeat();
            SetDirty(true);
        }
    }
    --g_delivering;
    return true;
}

// Works in layers, each drawn over the last: track, thumb, end blocks, arrows, separating lines,
// then caps. Only the track fill and end blocks follow `b`; the rest uses the rectangles from
// UpdateThumb, which are laid out from m_bounds.
void CGUIScrollBar::DrawInRect(const CBigRect& b)
{
    const uint32_t trackColour = NamedColour(u"kRGBScrollBarTrackColor");
    const uint32_t barColour = NamedColour(u"kRGBScrollBarBarColor");
    const uint32_t endColour = NamedColour(u"kRGBScrollBarEndColor");
    const int a1 = m_arrowStartSize, a2 = m_arrowEndSize;
    FillRectWithColour(b, trackColour);
    FillRectWithColour(m_thumb, barColour);
    if (m_orientation == kVertical) {
        FillRectWithColour(CBigRect(b.left + 1, b.top + 1, b.right - 1, b.top + kEndLength), endColour);
        FillRectWithColour(CBigRect(b.left + 1, b.bottom - a1 - a2 - kEndLength, b.right - 1, b.bottom - a1 - a2),
                           endColour);
    } else {
        FillRectWithColour(CBigRect(b.left + 1, b.top + 1, b.left + kEndLength, b.bottom - 1), endColour);
        FillRectWithColour(CBigRect(b.right - a1 - a2 - kEndLength, b.top + 1, b.right - a1 - a2 - 2, b.bottom - 1),
                           endColour);
    }
    const bool startOn = m_arrowPressed && m_direction, endOn = m_arrowPressed && !m_direction;
    if (COffscreenBitmap* start = (startOn ? m_arrowStartOn : m_arrowStartOff).get())
        start->DrawAt(m_arrowStartRect.left, m_arrowStartRect.top);
    if (COffscreenBitmap* end = (endOn ? m_arrowEndOn : m_arrowEndOff).get())
        end->DrawAt(m_arrowEndRect.left, m_arrowEndRect.top);
    RGBColor pen;
    IntToRGBColor(&pen, trackColour);
    // The fore colour is shared drawing state, so it is put back after the lines.
    const RGBColor saved = GetForeColor();
    SetForeColor(pen);
    if (m_orientation == kVertical) {
        DrawHorizontalLine(m_arrowStartRect.bottom, m_arrowStartRect.left, m_arrowStartRect.right - 2);
        DrawHorizontalLine(m_arrowStartRect.top, m_arrowStartRect.left, m_arrowStartRect.right - 2);
    } else {
        DrawVerticalLine(m_arrowStartRect.right, m_arrowStartRect.top, m_arrowStartRect.bottom - 2);
    }
    SetForeColor(saved);
    // Caps reach 5 pixels beyond their rectangles. The track's come first because the thumb's
    // blend over the pixels they find, which at either end of travel are the track's caps. A bar
    // 12 pixels across has a thumb 10 across, the full width of the disc.
    const int depth = m_end->GetSize() / 2;
    if (m_orientation == kVertical) {
        m_end->DrawHalf(m_track.left + 1, m_track.top - depth, 2, true, trackColour, endColour);
        m_end->DrawHalf(m_track.left + 1, m_track.bottom, 3, true, trackColour, endColour);
        m_end->DrawHalf(m_thumb.left, m_thumb.top - depth, 2, false, trackColour, barColour);
        m_end->DrawHalf(m_thumb.left, m_thumb.bottom, 3, false, trackColour, barColour);
    } else {
        m_end->DrawHalf(m_track.left - depth, m_track.top + 1, 0, true, trackColour, endColour);
        m_end->DrawHalf(m_track.right, m_track.top + 1, 1, true, trackColour, endColour);
        m_end->DrawHalf(m_thumb.left - depth, m_thumb.top, 0, false, trackColour, barColour);
        m_end->DrawHalf(m_thumb.right, m_thumb.top, 1, false, trackColour, barColour);
    }
    SetDirty(false);
}
