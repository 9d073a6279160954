/*
 * Keeps a handle's position from 0 to 1 on its moving axis and derives the value from it on
 * request; PositionOf does the reverse. Mouse, MIDI, published output, preferences and code all
 * end in a store to that position. The mouse and MIDI paths then report it, while SetValue stays
 * silent, so callers that need a message must send one themselves. The axis floats are atomic
 * because MIDI input may write them while the main thread draws. PlaceHandle must run after each
 * change of bounds, since hit testing, dragging and drawing all use the rest rectangle and travel
 * it computes.
 */
#include "gui/gui_slider.h"

#include "bus/app_message_ids.h"
#include "bus/message_names.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/drawing.h"
#include "foundation/preferences.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/offscreen_bitmap.h"
#include "gui/skin_images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr uint32_t kControlBit = 0x1000;
constexpr uint32_t kShiftBit = 0x200;

// Exact, case-sensitive match; a null first argument matches nothing, while the second must not be
// null.
bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

// Reads at most 64 characters and turns non-ASCII ones into '?', where strtod stops. Text with no
// leading number gives 0, so an empty list item counts as 0.
float ToFloat(std::u16string_view text)
{
    std::string ascii;
    for (char16_t c : text.substr(0, 64))
        ascii.push_back(c < 0x80 ? char(c) : '?');
    return float(std::strtod(ascii.c_str(), nullptr));
}

// The first entry e (by `key`) for which v <= key(e), e is the last, or v < (key(e) + key(next)) / 2.
template <typename Key>
const CSnapData* Nearest(const std::vector<CSnapData>& list, float v, Key key)
{
    // The keys must rise through the list, because the first entry that fits wins. With keys 0,
    // 0.5 and 1, v = 0.2 lies below the midpoint 0.25 and picks the first entry, while v = 0.25
    // already picks the second. Values beyond the end pick the last entry; an empty list gives
    // null.
    for (size_t i = 0; i < list.size(); ++i) {
        const float k = key(list[i]);
        if (v <= k || i + 1 == list.size() || v < (k + key(list[i + 1])) / 2.0f)
            return &list[i];
    }
    return nullptr;
}

float First(const CSnapData& d) { return d.first; }
float Second(const CSnapData& d) { return d.second; }

}  // namespace

// kNumUserIOMessages stands for "no ctrl-click event" throughout the class. With a background
// image the bounds take its size at the origin, and PlaceHandle must come after that because it
// measures the travel from the bounds.
CGUISlider::CGUISlider(const SkinImageData* handle, const SkinImageData* background, uint32_t backgroundColour)
    : m_backgroundColour(backgroundColour), m_handleImage(handle), m_ctrlClickEvent(kNumUserIOMessages)
{
    m_midiStepSize = 0.001f;
    if (background) {
        m_background = std::make_unique<COffscreenBitmap>(background, 1, backgroundColour, true, 1.0f);
        m_bounds.Set(0, 0, m_background->GetWidth(), m_background->GetHeight());
    }
    PlaceHandle();
}

CGUISlider::CGUISlider(int count, const char16_t* const* names, const char16_t* const* values)
    : m_ctrlClickEvent(kNumUserIOMessages)
{
    m_midiStepSize = 0.001f;
    // Virtual dispatch in a constructor stops at this class, so an override of SetAttributes in a
    // subclass does not run here.
    CGUISlider::SetAttributes(count, names, values);
}

CGUISlider::~CGUISlider()
{
    // The dispatcher may already be gone at shutdown, so it is tested before unregistering.
    if (gMessageDispatcher && m_coloursRegistered)
        UnregisterFromAppMessage(kUpdateColors, this);
}

// Collects the range, the snap values and the initial value while looping and applies them only
// afterwards, since they depend on each other and on the background. Most other attributes take
// effect as they are met, so their order in the list can matter.
void CGUISlider::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    ParseAttributes(count, names, values);
    m_output.SetOutputAttributes(count, names, values);
    // The slider owns this record. Its presence switches reporting from the application message to
    // the user-input event, and also decides whether a drag draws at once or waits for the dirty
    // flag.
    if (UserIO_MessageData* record = ParseUserIOAttributes(count, names, values))
        m_userioMessage.reset(record);
    bool haveBackground = false;
    float low = -1.0f, high = 1.0f, initial = 0.0f;
    std::vector<float> snaps;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i] ? values[i] : u"";
        if (!name)
            continue;
        if (Is(name, u"bitmap_slider")) {
            m_handleImage = FindSkinImage(value);
            m_handleName = value;
            RegisterForColours();
        } else if (Is(name, u"bitmap_bg")) {
            m_backgroundName = value;
            haveBackground = true;
        } else if (Is(name, u"background")) {
            m_backgroundColour = CColorManager::ParseColor(value);
            // A colour found in the colour table keeps its row, so that Receive can fetch it again
            // when the colours change; -1 marks a fixed colour.
            const int row = CColorManager::FindColor(value);
            if (row != -1)
                RegisterForColours();
            m_colourRow = row;
        } else if (Is(name, u"horizontal")) {
            m_horizontal = AttributeIsTrue(value);
        } else if (Is(name, u"mouse_up")) {
            m_mouseUp = AttributeIsTrue(value);
        } else if (Is(name, u"can_click_track")) {
            m_canClickTrack = AttributeIsTrue(value);
        } else if (Is(name, u"can_control_click")) {
            m_canControlClick = AttributeIsTrue(value);
        } else if (Is(name, u"range_low")) {
            low = ToFloat(value);
        } else if (Is(name, u"range_high")) {
            high = ToFloat(value);
        } else if (Is(name, u"value")) {
            initial = ToFloat(value);
        } else if (Is(name, u"v_offset")) {
            m_vOffset = AttributeToInt(value);
        } else if (Is(name, u"h_offset")) {
            m_hOffset = AttributeToInt(value);
            // A single h_offset serves both ends of the track. A non-zero hr_offset is kept
            // whichever of the two comes first.
            if (m_hrOffset == 0)
                m_hrOffset = m_hOffset;
        } else if (Is(name, u"hr_offset")) {
            m_hrOffset = AttributeToInt(value);
        } else if (Is(name, u"align")) {
            // Places the handle on the axis it does not move along. The words are checked against
            // m_horizontal as it stands now, so "horizontal" has to come before "align" in the
            // list.
            const std::u16string_view word(value);
            if (!m_horizontal && word == u"LEFT")
                m_x = 0.0f;
            else if (!m_horizontal && word == u"RIGHT")
                m_x = 1.0f;
            else if (m_horizontal && word == u"TOP")
                m_y = 0.0f;
            else if (m_horizontal && word == u"BOTTOM")
                m_y = 1.0f;
            else if (word == u"CENTER")
                (m_horizontal ? m_y : m_x) = 0.5f;
        } else if (Is(name, u"snap_values")) {
            snaps.clear();
            // "0,50,100" gives three values. A trailing comma adds nothing, because the loop ends
            // once the remainder is empty.
            std::u16string_view rest(value);
            while (!rest.empty()) {
                const size_t comma = rest.find(u',');
                snaps.push_back(ToFloat(rest.substr(0, comma)));
                rest = comma == std::u16string_view::npos ? std::u16string_view() : rest.substr(comma + 1);
            }
        } else if (Is(name, u"userio_on_ctrl_click")) {
            m_ctrlClickEvent = MessageIdFromName(value);
        }
    }
    // Range and snap values are applied only when the background image was found; otherwise the
    // range stays as it was.
    if (haveBackground) {
        RebuildBackground();
        if (m_background) {
            SetSize(m_background->GetWidth(), m_background->GetHeight());
            // Evenly spaced: with k + 1 values value i sits at i / k; a single value sits at 0.
            const size_t n = snaps.size();
            for (size_t i = 0; i < n; ++i)
                AddSnapValue(n > 1 ? float(i) / float(n - 1) : 0.0f, snaps[i]);
            // Runs after AddSnapValue, which sets the range from the snap list, so range_low and
            // range_high (or their defaults -1 and 1) have the last word.
            SetRange(low, high);
        }
    }
    // Has to come last, because the position depends on the range and the snap list. With the
    // default range of -1 to 1, the default value 0 puts the handle at 0.5.
    SetValue(initial);
}

void CGUISlider::RegisterForColours()
{
    if (m_coloursRegistered)
        return;
    m_coloursRegistered = true;
    RegisterForAppMessage(kUpdateColors, this);
}

// An image that cannot be found leaves no background; the layout size then falls back to the
// bounds and Draw paints only the handle.
void CGUISlider::RebuildBackground()
{
    const SkinImageData* image = m_backgroundName.empty() ? nullptr : FindSkinImage(m_backgroundName.c_str());
    m_background.reset(image ? new COffscreenBitmap(image, 1, m_backgroundColour, true, 1.0f) : nullptr);
}

int32_t CGUISlider::GetLayoutWidth() { return m_background ? m_background->GetWidth() : m_bounds.Width(); }

int32_t CGUISlider::GetLayoutHeight() { return m_background ? m_background->GetHeight() : m_bounds.Height(); }

// The rest rectangle is the handle at the slider's top left, in the same coordinates as the
// bounds. The travel is what the handle leaves free: a 20-pixel handle in a 200-pixel slider
// travels 180. It can be zero or negative when the handle is as large as the slider or larger,
// which is why MouseDrag tests it before dividing.
void CGUISlider::PlaceHandle()
{
    if (!m_handleImage)
        return;
    const int w = int(m_handleImage->width), h = int(m_handleImage->height);
    m_restRect.Set(m_bounds.left, m_bounds.top, m_bounds.left + w, m_bounds.top + h);
    m_travelHeight = m_bounds.Height() - h;
    m_travelWidth = m_bounds.Width() - w;
}

void CGUISlider::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    PlaceHandle();
}

void CGUISlider::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    PlaceHandle();
}

// The position is untouched, so the same handle place stands for a different value afterwards.
void CGUISlider::SetRange(float low, float high)
{
    m_rangeLow = low;
    m_rangeHigh = high;
    PostAppMessage(kVelocitySliderRangeChange, reinterpret_cast<intptr_t>(this), this);
}

// Nearest needs the sorted order. PositionOf searches the same list by value, so the values must
// rise along with the positions too. The stable sort keeps entries at equal positions in the order
// they were added.
void CGUISlider::AddSnapValue(float position, float value)
{
    m_snapList.emplace_back(std::clamp(position, 0.0f, 1.0f), value);
    m_hasSnap = true;
    std::stable_sort(m_snapList.begin(), m_snapList.end(),
                     [](const CSnapData& a, const CSnapData& b) { return a.first < b.first; });
    m_rangeLow = m_snapList.front().second;
    m_rangeHigh = m_snapList.back().second;
}

void CGUISlider::AddControlClickValue(float value, float position) { m_ctrlClickList.emplace_back(value, position); }

void CGUISlider::ClearClickCounts() { std::fill(std::begin(m_clickCounts), std::end(m_clickCounts), 0); }

// Without snap values the position is scaled linearly: 0.75 in a range of -1 to 1 gives 0.5. With
// them the result is exactly one of the listed values, or 0 when the list is empty.
float CGUISlider::GetValue()
{
    const float p = GetPosition();
    if (!m_hasSnap)
        return m_rangeLow + p * (m_rangeHigh - m_rangeLow);
    const CSnapData* e = Nearest(m_snapList, p, First);
    return e ? e->second : 0.0f;
}

void CGUISlider::SnapToNearest()
{
    if (const CSnapData* e = Nearest(m_snapList, GetPosition(), First))
        SetPosition(e->first);
}

// Inverse of GetValue: 0.5 in a range of -1 to 1 gives 1.5 / 2 = 0.75. A range whose ends are
// equal gives 0 rather than a division by zero, and values outside the range stop at the nearer
// end.
float CGUISlider::PositionOf(float value) const
{
    float p = 0.0f;
    if (m_hasSnap) {
        const CSnapData* e = Nearest(m_snapList, value, Second);
        p = e ? e->first : 0.0f;
    } else if (m_rangeHigh != m_rangeLow) {
        p = (value - m_rangeLow) / (m_rangeHigh - m_rangeLow);
    }
    if (!(p >= 0.0f))  // also NaN
        p = 0.0f;
    return std::min(p, 1.0f);
}

// Moves the handle without sending any message, so it can be used to show a value that came from
// elsewhere.
void CGUISlider::SetValue(float value)
{
    const float p = PositionOf(value);
    if (p != GetPosition()) {
        SetPosition(p);
        SetDirty(true);
    }
    if (m_hasSnap)
        SnapToNearest();
    // Asks for a redraw even when the position did not change; OnOutput compares positions first
    // to avoid that cost.
    if (IsAttached() && IsVisible())
        SetDirty(true);
}

void CGUISlider::ControlClickSnap()
{
    if (m_ctrlClickList.empty())
        return;
    const CSnapData* e = Nearest(m_ctrlClickList, GetPosition(), First);
    if (e && m_rangeHigh != m_rangeLow)
        SetPosition(std::clamp((e->first - m_rangeLow) / (m_rangeHigh - m_rangeLow), 0.0f, 1.0f));
}

// Horizontally, the offsets shorten the travel at both ends: travel 200 with offsets of 10 and 10
// puts position 0.5 at 10 + 180 * 0.5 = 100. Vertically, m_y is inverted because window
// coordinates grow downwards, so 1 is the top; travel 180 at 0.75 gives 45. m_vOffset only shifts
// the handle and leaves the travel as it is.
CBigRect CGUISlider::GetHandleRect() const
{
    CBigRect r = m_restRect;
    const int dx = int(float(m_hOffset) + float(m_travelWidth - m_hOffset - m_hrOffset) * m_x.load());
    const int dy = m_vOffset + int(float(m_travelHeight) * (1.0f - m_y.load()) + 0.5f);
    r.Offset(dx, dy);
    return r;
}

void CGUISlider::Draw()
{
    BeginOffscreenDraw();
    if (m_background) {
        // A transparent background needs the parent's pixels underneath before it is blended over
        // them.
        if (m_backgroundColour == kTransparentBackground) {
            DrawParentBackground(nullptr);
            m_background->DrawComposited(m_bounds.left, m_bounds.top);
        } else {
            m_background->DrawAt(m_bounds.left, m_bounds.top);
        }
    }
    uint32_t* pixels = nullptr;
    int row = 0;
    if (m_handleImage && GetPixelBuffer(&pixels, &row)) {
        const CBigRect handle = GetHandleRect();
        const int w = int(m_handleImage->width), h = int(m_handleImage->height);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The pixel buffer starts at the slider's top left, so the bounds' origin is
                // subtracted. Pixels outside the bounds are skipped, since offsets can push the
                // handle past the edge and the write would miss the slider's area.
                const int px = handle.left + x - m_bounds.left, py = handle.top + y - m_bounds.top;
                if (px < 0 || py < 0 || px >= m_bounds.Width() || py >= m_bounds.Height())
                    continue;
                uint32_t& target = pixels[size_t(py) * size_t(row) + size_t(px)];
                target = ConvertSkinPixel(m_handleImage->pixels[size_t(y) * size_t(w) + size_t(x)], target & 0xFFFFFF);
            }
    }
    EndOffscreenDraw();
    AfterDraw();
    SetDirty(false);
}

// Paints at once so that the handle keeps up with the pointer. Off the GUI thread, or while
// detached or hidden, it only marks the slider dirty.
void CGUISlider::DrawNow()
{
    if (!IsGUIThread() || !IsAttached() || !IsVisible()) {
        SetDirty(true);
        return;
    }
    BeginWindowDrawing();
    Draw();
    EndWindowDrawing();
}

bool CGUISlider::IsPitchSlider() const
{
    return CGUIElement::m_name == u"Velocity Slider A" || CGUIElement::m_name == u"Velocity Slider B" || IsFineSlider();
}

bool CGUISlider::IsFineSlider() const
{
    return CGUIElement::m_name == u"Fine Slider A" || CGUIElement::m_name == u"Fine Slider B";
}

void CGUISlider::ReportValue(intptr_t appValue, bool withModifiers)
{
    // Stored in a member because the application message carries its address, which a local
    // variable could not outlive. Each report overwrites it, so a receiver that needs the value
    // later must copy the float. With withModifiers set, the message carries appValue instead of a
    // pointer.
    m_reportedPosition = GetPosition();
    if (m_userioMessage) {
        UserIO_FloatMessageData* record = NewUserIOFloatMessage(m_userioMessage->event, m_userioMessage->deckSet,
                                                                m_userioMessage->deck, m_reportedPosition, -1);
        SendUserIOMessage(m_userioMessage->event, record);
        return;
    }
    SendAppMessage(GetEvent(0), withModifiers ? appValue : reinterpret_cast<intptr_t>(&m_reportedPosition), this);
}

void CGUISlider::SendControlClickEvent()
{
    if (m_ctrlClickEvent == kNumUserIOMessages)
        return;
    SendUserIOMessage(m_ctrlClickEvent,
                      NewUserIOIntMessage(m_ctrlClickEvent, m_output.GetDeckSet(), m_output.GetDeckIndex(), 1, 0));
}

// A press on the handle starts a drag or performs the ctrl-click action; a press beside it only
// counts the side and may report. The handle never jumps to the pointer.
bool CGUISlider::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (!point)
        return false;
    m_pressed = true;
    CBigRect hit = m_restRect;
    hit.Offset(int(float(m_travelWidth) * m_x.load() + 0.5f), int(float(m_travelHeight) * (1.0f - m_y.load()) + 0.5f));
    m_pressPoint = *point;
    if (hit.Contains(*point)) {
        if (IsPitchSlider())
            GetGUIHooks().SetFineSliderFlag(false);
        const bool controlClick = (modifiers & kControlBit) && m_canControlClick;
        if (!controlClick) {
            // Shift is read only here, so pressing or releasing it during the drag changes
            // nothing.
            m_dragScale = (modifiers & kShiftBit) ? 0.05f : 1.0f;
            m_xAtPress = m_x;
            m_yAtPress = m_y;
            m_dragging = true;
        } else if (m_ctrlClickEvent != kNumUserIOMessages) {
            // A configured ctrl-click event replaces the snap to a preset: the handle stays put
            // and the receiver decides what happens.
            SendControlClickEvent();
        } else {
            ControlClickSnap();
            if (!m_userioMessage)
                DrawNow();
            else
                SetDirty(true);
            // Receivers of the application message get the modifiers here, not the usual pointer
            // to the position.
            ReportValue(intptr_t(modifiers), true);
        }
        return false;
    }
    // Counts by side: 0 left, 1 right, 2 above, 3 below. Left and right are tested first, so a
    // press diagonally off a corner counts as left or right.
    if (point->h < hit.left)
        ++m_clickCounts[0];
    else if (point->h >= hit.right)
        ++m_clickCounts[1];
    else if (point->v < hit.top)
        ++m_clickCounts[2];
    else
        ++m_clickCounts[3];
    // The position reported is unchanged; the message tells the receiver that the track was
    // clicked, and GetClickCount tells it where.
    if (m_canClickTrack)
        ReportValue(0, false);
    return false;
}

// Works from the position and point at the press rather than from the last move, so rounding and
// snapping do not add up. With travel 180, moving up 45 pixels from 0.5 gives 0.75, or 0.5125 with
// shift. Only a changed position is reported.
bool CGUISlider::MouseDrag(const GUIPoint* point)
{
    if (!m_dragging || !point)
        return false;
    const float before = GetPosition();
    if (m_horizontal) {
        if (m_travelWidth > 0)
            m_x = std::clamp(m_xAtPress - float(m_pressPoint.h - point->h) / float(m_travelWidth) * m_dragScale, 0.0f,
                             1.0f);
    } else if (m_travelHeight > 0) {
        m_y =
            std::clamp(float(m_pressPoint.v - point->v) / float(m_travelHeight) * m_dragScale + m_yAtPress, 0.0f, 1.0f);
    }
    if (m_hasSnap)
        SnapToNearest();
    if (!m_userioMessage)
        DrawNow();
    if (GetPosition() != before) {
        // A user-input slider is redrawn on the next tick: its handle follows the pointer whether or
        // not the receiver of its event publishes the value back (the crossfader does not).
        if (m_userioMessage)
            SetDirty(true);
        ReportValue(0, false);
    }
    return false;
}

// With can_click_track a release after a press on the slider reports even without a drag; with
// mouse_up only the end of a drag does; otherwise nothing is sent. The flags are cleared before
// reporting, so a receiver that asks sees the slider as released.
bool CGUISlider::MouseUp(const GUIPoint*, uint32_t)
{
    if (m_canClickTrack && m_pressed) {
        m_pressed = m_dragging = false;
        ReportValue(0, false);
    } else if (!m_mouseUp) {
        m_pressed = m_dragging = false;
    } else {
        const bool wasDragging = m_dragging;
        m_pressed = m_dragging = false;
        if (wasDragging)
            ReportValue(0, false);
    }
    return false;
}

void CGUISlider::MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message)
{
    int status = 0, raw = -1;
    bool fourteenBit = false;
    // A failed description may have filled in some of the outputs, so all three are reset and the
    // value is scaled as a 7-bit one.
    if (!message || !GetGUIHooks().DescribeMIDIMessage(message, &status, &fourteenBit, &raw)) {
        status = 0;
        fourteenBit = false;
        raw = -1;
    }
    ApplyMIDIValue(value, modifiers, status, fourteenBit, raw);
}

// The value moves the handle only when no modifier is held, but a message goes out either way.
void CGUISlider::ApplyMIDIValue(float value, uint32_t modifiers, int statusNibble, bool fourteenBit, int rawValue)
{
    // Fine-slider input over MIDI sets the flag that a mouse press on any of the pitch sliders
    // clears.
    if (IsFineSlider() && !m_userioMessage)
        GetGUIHooks().SetFineSliderFlag(true);
    if ((modifiers & kControlBit) && m_canControlClick) {
        ControlClickSnap();
        SetDirty(true);
    }
    if (modifiers == 0) {
        float v = value;
        // The factors turn a fraction of the highest raw number into a fraction of the number of
        // steps: 64/127 becomes 64/128 = 0.5 for 7-bit input, and 8192/16383 becomes 0.5 for pitch
        // bend.
        if (statusNibble == 0xE)
            v *= 16383.0f / 16384.0f;
        else if (fourteenBit)
            v = rawValue == 8191 ? 0.5f : v * (16383.0f / 16384.0f);
        else
            v *= 127.0f / 128.0f;
        const float before = GetPosition();
        // Goes through the range and SetValue rather than straight to the position, so that snap
        // values apply to MIDI input as well.
        SetValue(m_rangeLow + (m_rangeHigh - m_rangeLow) * v);
        if (IsAttached() && IsVisible() && GetPosition() != before)
            SetDirty(true);
    }
    // A slider that speaks on the user-input bus (the crossfader, the faders) reports the position the
    // control gave it there: its application message names no receiver.
    if (m_userioMessage) {
        ReportMIDIPosition();
        return;
    }
    SendControlMessage(modifiers, 0);
}

// The record holds the position by value and m_reportedPosition is left alone, so a posted message
// does not depend on later moves.
void CGUISlider::ReportMIDIPosition()
{
    UserIO_FloatMessageData* record = NewUserIOFloatMessage(m_userioMessage->event, m_userioMessage->deckSet,
                                                            m_userioMessage->deck, GetPosition(), -1);
    if (m_threadSafe)
        SendUserIOMessage(m_userioMessage->event, record);
    else
        PostUserIOMessage(m_userioMessage->event, record);
}

// Direction 1 lowers the value and any other raises it. Steps count in value units, not position:
// 5 steps of 0.001 change the value by 0.005, and PositionOf stops it at the ends. With snap
// values, a turn has to carry the value to the midpoint towards the next entry before the handle
// moves.
void CGUISlider::MIDIStep(int32_t direction, uint32_t steps)
{
    const float delta = float(steps) * m_midiStepSize;
    SetValue(GetValue() + (direction == 1 ? -delta : delta));
    if (IsAttached() && IsVisible())
        SetDirty(true);
    SendControlMessage(0, 0);
    if (m_userioMessage)
        ReportMIDIPosition();
}

bool CGUISlider::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    if (m_colourRow != -1)
        m_backgroundColour = CColorManager::GetColor(m_colourRow);
    // A handle image missing from the new colours leaves the old one in use.
    if (!m_handleName.empty())
        if (const SkinImageData* handle = FindSkinImage(m_handleName.c_str()))
            m_handleImage = handle;
    if (m_colourRow != -1 || !m_handleName.empty()) {
        RebuildBackground();
        SetDirty(true);
    }
    return false;
}

// SetValue sends no message, so a value the slider itself reported can come back through here
// without starting a loop.
void CGUISlider::OnOutput(UserIO_MessageData* record)
{
    // A value the handle already shows costs no redraw.
    if (record && record->event == m_output.GetOutputId() && PositionOf(record->GetFloat()) != GetPosition())
        SetValue(record->GetFloat());
}

// Returns false and leaves the handle alone when the key is null or nothing is stored. A restored
// value is shown but not reported.
bool CGUISlider::ReadPreference(const char16_t* key, int persist)
{
    int32_t stored = 0;
    if (!key || !GetPreferenceInt32(key, &stored, persist))
        return false;
    SetValue(float(stored));
    SetDirty(true);
    return true;
}

bool CGUISlider::WritePreference(const char16_t* key, int persist)
{
    if (!key)
        return false;
    // Fractions are lost: 99.6 is stored as 100 and comes back as 100.
    SetPreferenceInt32(key, int32_t(std::lround(GetValue())), persist);
    SynchronizePreferences();
    return true;
}
