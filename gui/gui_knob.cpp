/*
 * Turns mouse, MIDI and bus input into one number, m_position, which runs from -1 (fully left) to
 * 1 (fully right), and derives the rest from it: the value in the knob's range or snap table, the
 * gain in decibels and the drawn angle. Input from the mouse and MIDI changes the position, passes
 * it to a bound song if there is one, and goes out through SendValue as a bus message or, without
 * a bus binding, an application message. Values arriving through OnOutput move the knob without
 * being sent again. Update compares the position with the one last drawn and marks the knob for
 * Draw. The snap table has its own lock, which must not be held while calling GetValue.
 */
#include "gui/gui_knob.h"

#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/preferences.h"
#include "foundation/wstr.h"
#include "gui/color_manager.h"
#include "metadata/song_info.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_services.h"
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

constexpr float kPi = 3.14159265358979f;
// Radians either side of twelve o'clock, about 153 degrees. Full travel in Draw comes to 1 x 3.4 x
// pi / 4 = 2.670, so this clamp sits right at the end of the travel and also holds back positions
// beyond 1.
constexpr float kArcLimit = 2.67f;
constexpr int kAutoGainRestEntry = 109;
constexpr int kLabelStyle = 12;
constexpr int kLabelColourEntry = 34;

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

void QueueTagWrite(CSongInfo* song, int kind) { GetMetadataHooks().QueueTagWrite(song, kind); }

// Blends `rgb` over the target pixel with coverage 0..1.
void BlendCoverage(platform::PlatformCanvas* canvas, int x, int y, uint32_t rgb, float coverage)
{
    if (coverage <= 0.0f)
        return;
    // The coverage becomes the alpha byte, rounded to nearest: 0.5 gives 127.5 + 0.5 = 128.
    // Coverage above 1 is cut first, since a larger alpha would spill out of its eight bits.
    const uint32_t alpha = static_cast<uint32_t>(std::min(1.0f, coverage) * 255.0f + 0.5f);
    canvas->BlendPixel(x, y, (alpha << 24) | (rgb & 0xFFFFFF));
}

// An anti-aliased straight line of the given width (canvas coordinates).
void StrokeLine(platform::PlatformCanvas* canvas, float x0, float y0, float x1, float y1, float width, uint32_t rgb)
{
    const float half = width / 2.0f;
    // The box reaches half the width plus one pixel beyond both ends, so that the faded edge
    // pixels are visited too.
    const int left = static_cast<int>(std::floor(std::min(x0, x1) - half - 1));
    const int right = static_cast<int>(std::ceil(std::max(x0, x1) + half + 1));
    const int top = static_cast<int>(std::floor(std::min(y0, y1) - half - 1));
    const int bottom = static_cast<int>(std::ceil(std::max(y0, y1) + half + 1));
    const float dx = x1 - x0, dy = y1 - y0;
    const float lengthSquared = dx * dx + dy * dy;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            const float px = x + 0.5f - x0, py = y + 0.5f - y0;
            // t is the pixel centre's projection on the line, 0 at the start and 1 at the end.
            // Clamping it measures pixels past an end from that end, which rounds the caps; a line
            // of no length becomes a dot instead of a division by zero.
            float t = lengthSquared > 0 ? (px * dx + py * dy) / lengthSquared : 0.0f;
            t = std::clamp(t, 0.0f, 1.0f);
            const float ex = px - t * dx, ey = py - t * dy;
            const float distance = std::sqrt(ex * ex + ey * ey);
            // The edge fades over one pixel. For a width of 2, half is 1: coverage is full up to a
            // distance of 0.5 and gone at 1.5.
            BlendCoverage(canvas, x, y, rgb, half + 0.5f - distance);
        }
    }
}

}  // namespace

CGUIKnob::CGUIKnob() { Init(nullptr, 8, 6.0f, 1, CColorManager::GetColor(0)); }

CGUIKnob::CGUIKnob(const SkinImageData* image, uint32_t background) { Init(image, 8, 6.0f, 1, background); }

CGUIKnob::CGUIKnob(const SkinImageData* image, int markRadius, float markLength, int frames, uint32_t background)
{
    Init(image, markRadius, markLength, frames, background);
}

CGUIKnob::CGUIKnob(int count, const char16_t* const* names, const char16_t* const* values)
{
    m_autoGainRest = CColorManager::GetColor(kAutoGainRestEntry);
    // SetAttributes returns before it reaches SetImage when it gets fewer than two attributes, so
    // the registration and the colour above are done here for that case.
    RegisterForAppMessage(kUpdateColors, this);
    CGUIKnob::SetAttributes(count, names, values);
}

CGUIKnob::~CGUIKnob() { UnregisterFromAppMessage(kUpdateColors, this); }

void CGUIKnob::Init(const SkinImageData* image, int markRadius, float markLength, int frames, uint32_t background)
{
    // The step size is set here and not in SetImage, so that applying attributes again, which goes
    // through SetImage, leaves it alone.
    SetImage(image, markRadius, markLength, frames, background);
    m_midiStepSize = 1.0f;
}

// Puts the knob back to a neutral state as well as changing the picture: range -1 to 1, middle
// position, no song, gain mode off, white colours, bounds at the origin. Callers that want other
// values must set them afterwards. Snaps, curve, label and bus binding are kept.
void CGUIKnob::SetImage(const SkinImageData* image, int markRadius, float markLength, int frames, uint32_t background)
{
    // A reload value of exactly 1 means that Update has no gain to fetch.
    m_gainReload = 1.0f;
    m_low = -1.0f;
    m_high = 1.0f;
    m_markRadius = markRadius;
    m_markLength = markLength;
    m_position = 0.0f;
    m_ctrlClickValue = 0.5f;
    m_ctrlClickPosition = 0.0f;
    m_sensitivity = 0.01f;
    m_multiplier = 1.0f;
    m_dragging = false;
    m_gainSong = nullptr;
    m_gainMode = false;
    m_songHasAutoGain = false;
    m_gainOffset = 0.0f;
    m_frameIndex = 0;
    m_frameCount = std::max(1, frames);
    m_background = background;
    m_autoGainRest = CColorManager::GetColor(kAutoGainRestEntry);
    for (uint32_t& c : m_colours)
        c = 0xFFFFFF;
    m_bitmap.reset();
    if (image) {
        m_bitmap = std::make_unique<COffscreenBitmap>(image, m_frameCount, background, true, GetOpacity());
        SetBounds(0, 0, m_bitmap->GetWidth(), m_bitmap->GetHeight());
    } else if (m_minWidth > 0 && m_minHeight > 0) {
        // A knob drawn by strokes alone takes the size its layout gave it.
        SetBounds(0, 0, m_minWidth, m_minHeight);
    } else {
        SetBounds(0, 0, 1, 1);
    }
    // The mark's centre goes back to the middle of the new bounds, so SetCenter has an effect only
    // when called after this.
    m_centreV = static_cast<int16_t>(m_bounds.Height() / 2);
    m_centreH = static_cast<int16_t>(m_bounds.Width() / 2);
    // Registering twice is harmless: the dispatcher keeps one entry per receiver.
    RegisterForAppMessage(kUpdateColors, this);
}

void CGUIKnob::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // The output base reads the deck-component attributes through the same virtual name: that inner
    // call reads only those.
    if (m_readingOutputs) {
        CDeckComponent::SetAttributes(count, names, values);
        return;
    }
    // Set for the duration of the next call alone, so that the nested virtual call takes the short
    // way out above instead of recursing.
    m_readingOutputs = true;
    SetOutputAttributes(count, names, values);
    m_readingOutputs = false;
    CGUIElement::SetAttributes(count, names, values);
    ParseAttributes(count, names, values);
    // -1 means that the list does not name this output; the event bound earlier then stays.
    const int backlit = AddOutputAttribute(u"backlit_color_io", count, names, values);
    if (backlit != -1)
        m_backlitOutput = backlit;
    if (UserIO_MessageData* record = ParseUserIOAttributes(count, names, values))
        m_userIO.reset(record);
    m_label.clear();
    // A negative width makes DrawLabel measure the text again.
    m_labelWidth = -1;
    if (count <= 0)
        return;

    // Whatever SetImage would reset is collected in locals and applied after it. Settings that it
    // leaves alone, such as the curve, the snaps and the clickable flag, go straight to their
    // members inside the loop.
    const SkinImageData* image = nullptr;
    uint32_t background = CColorManager::GetColor(0);
    int backgroundIndex = -1;
    int markRadius = 8;
    float markLength = 0.7f;
    int frames = 1;
    float low = -1.0f, high = 1.0f, value = 0.0f;
    bool hasCtrlValue = false;
    float ctrlValue = 0.0f;
    int centreH = 0, centreV = 0;
    uint32_t colours[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    int colourIndex[4] = {-1, -1, -1, -1};
    bool ctrlClickable = true, drawArc = false, drawMark = false, twelve = false;
    static const char16_t* const kColourNames[4] = {u"value_color_selected", u"value_color_nonselected",
                                                    u"value_color_backlit", u"value_color_disabled"};

    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        // A missing value is read as empty text, so the parsers below get a valid pointer.
        const char16_t* v = values[i] ? values[i] : u"";
        if (!name)
            continue;
        if (Is(name, u"bitmap")) {
            image = FindSkinImage(v);
            m_imageName = v;
        } else if (Is(name, u"background")) {
            background = CColorManager::ParseColor(v);
            backgroundIndex = CColorManager::FindColor(v);
        } else if (Is(name, u"mark_radius")) {
            markRadius = WStrToInt(v);
        } else if (Is(name, u"mark_length")) {
            markLength = static_cast<float>(WStrToDouble(v));
        } else if (Is(name, u"num_images")) {
            frames = WStrToInt(v);
        } else if (Is(name, u"range_low")) {
            low = static_cast<float>(WStrToDouble(v));
        } else if (Is(name, u"range_high")) {
            high = static_cast<float>(WStrToDouble(v));
        } else if (Is(name, u"value")) {
            value = static_cast<float>(WStrToDouble(v));
        } else if (Is(name, u"ctrl_click_value")) {
            hasCtrlValue = true;
            ctrlValue = static_cast<float>(WStrToDouble(v));
        } else if (Is(name, u"center_h")) {
            centreH = static_cast<int>(WStrToDouble(v));
        } else if (Is(name, u"center_v")) {
            centreV = static_cast<int>(WStrToDouble(v));
        } else if (Is(name, u"scale")) {
            // An unknown curve name counts as linear.
            m_curve = Is(v, u"squared") ? kSquared : Is(v, u"onepointsix") ? kOnePointSix : kLinear;
        } else if (Is(name, u"snap_values")) {
            // The values are spread evenly over the travel in the order written: "0,5,10" gives
            // the fractions 0, 0.5 and 1, which are the positions -1, 0 and 1. A trailing comma
            // adds no entry, because the rest is then empty and the loop ends.
            std::vector<float> snaps;
            std::u16string_view rest(v);
            while (!rest.empty()) {
                const size_t comma = rest.find(u',');
                const std::u16string part(rest.substr(0, comma));
                snaps.push_back(static_cast<float>(WStrToDouble(part.c_str())));
                rest = comma == std::u16string_view::npos ? std::u16string_view() : rest.substr(comma + 1);
            }
            // A single value has no travel to spread over: it becomes one snap in the middle.
            const size_t n = snaps.size();
            for (size_t k = 0; k < n; ++k)
                AddSnapValue(n > 1 ? float(k) / float(n - 1) : 0.5f, snaps[k]);
        } else if (Is(name, u"continuous")) {
            m_continuous = AttributeIsTrue(v);
        } else if (Is(name, u"clickable")) {
            m_clickable = AttributeIsTrue(v);
        } else if (Is(name, u"ctrl_clickable")) {
            ctrlClickable = AttributeIsTrue(v);
        } else if (Is(name, u"draw_arc")) {
            drawArc = AttributeIsTrue(v);
        } else if (Is(name, u"draw_mark")) {
            drawMark = AttributeIsTrue(v);
        } else if (Is(name, u"twelve_oclock_aligned")) {
            twelve = AttributeIsTrue(v);
        } else if (Is(name, u"knob_label")) {
            m_label = v;
        } else if (Is(name, u"disabled")) {
            // Can be applied at once, since SetImage builds the bitmap later with the opacity in
            // force by then.
            SetDisabled(AttributeIsTrue(v));
        } else {
            for (int k = 0; k < 4; ++k) {
                if (Is(name, kColourNames[k])) {
                    colours[k] = CColorManager::ParseColor(v);
                    colourIndex[k] = CColorManager::FindColor(v);
                }
            }
        }
    }
    // With a single attribute the members set in the loop are kept, but image, range and value are
    // not rebuilt.
    if (count < 2)
        return;

    const CBigRect placed = m_bounds;
    SetImage(image, markRadius, markLength, frames, background);
    // A knob already placed by a layout keeps its place when its attributes are applied again.
    if (placed.left != 0 || placed.top != 0)
        MoveTo(placed.left, placed.top);
    m_markWidth = 2;
    // The range must be in place before SetCtrlClickValue and SetValue, because both turn a value
    // into a position by means of it. Without a ctrl_click_value the click goes to the middle of
    // the range: 5 for 0 to 10, which is position 0.
    m_low = low;
    m_high = high;
    m_position = 0.0f;
    SetCtrlClickValue(hasCtrlValue ? ctrlValue : (low + high) / 2.0f);
    m_ctrlClickable = ctrlClickable;
    SetValue(value);
    // Both coordinates at 0 stand for "not given" and keep the centre that SetImage worked out.
    if (centreH != 0 || centreV != 0)
        SetCenter(centreH, centreV);
    m_backgroundIndex = backgroundIndex;
    m_drawArc = drawArc;
    m_drawMark = drawMark;
    m_twelveOClock = twelve;
    for (int k = 0; k < 4; ++k) {
        m_colours[k] = colours[k] & 0xFFFFFF;
        m_colourIndex[k] = colourIndex[k];
    }
}

// ---- Value and range

float CGUIKnob::GetValue()
{
    // With snaps, reading the value also moves m_position onto the nearest snap and takes the snap
    // lock. Without them the position is spread linearly over the range: for 0 to 10, position 0.5
    // gives 1.5 x 0.5 x 10 = 7.5.
    if (m_hasSnaps)
        return SnapPosition();
    return m_low + (m_position + 1.0f) * 0.5f * (m_high - m_low);
}

void CGUIKnob::SetValue(float value)
{
    if (m_hasSnaps) {
        std::lock_guard<std::mutex> lock(m_snapLock);
        // The last snap in position order whose value is not above the wanted one wins: with 0, 5
        // and 10, a value of 7 selects 5. This relies on values that rise with position. A value
        // below them all leaves the position as it was.
        for (const Snap& snap : m_snaps)
            if (value >= snap.value)
                m_position = snap.position;
    } else {
        // The value becomes a fraction of the range, is bent by the curve and then stretched to -1
        // to 1. With the squared curve on 0 to 1, 0.5 becomes 0.25 and so position -0.5. Nothing
        // is clamped here, so a value outside the range can give a position outside -1 to 1.
        const float span = m_high - m_low;
        float f = span != 0.0f ? (value - m_low) / span : 0.0f;
        // The max keeps the base from going negative, for which pow with a fractional exponent
        // returns NaN.
        if (m_curve == kOnePointSix)
            f = std::pow(std::max(0.0f, f - 0.062992126f), 1.6f);
        else if (m_curve == kSquared)
            f = f * f;
        m_position = 2.0f * f - 1.0f;
    }
    // Called after the lock's block has ended: GetOutputValue leads through GetValue to
    // SnapPosition, which would block for good on the same mutex.
    UpdateOutputState();
}

void CGUIKnob::SetRange(float low, float high)
{
    m_low = low;
    m_high = high;
    // The click value itself stays, but its position depends on the range and must be worked out
    // again. With 0.5 and a new range of 0 to 10 it is 0.5 x 2 / 10 - 1 = -0.9.
    SetCtrlClickValue(m_ctrlClickValue);
    m_position = 0.0f;
}

void CGUIKnob::SetCtrlClickValue(float value)
{
    m_ctrlClickValue = value;
    const float span = m_high - m_low;
    // The low end maps to -1 and the high end to 1; a range of no width gives the middle instead
    // of dividing by zero.
    m_ctrlClickPosition = span != 0.0f ? (value - m_low) * 2.0f / span - 1.0f : 0.0f;
}

void CGUIKnob::AddSnapValue(float fraction, float value)
{
    std::lock_guard<std::mutex> lock(m_snapLock);
    m_hasSnaps = true;
    // The fraction 0 to 1 is stored as a position from -1 to 1. SnapPosition and SetValue depend
    // on the table being sorted by it, and the range follows the first and last entries.
    m_snaps.push_back({2.0f * fraction - 1.0f, value});
    std::stable_sort(m_snaps.begin(), m_snaps.end(),
                     [](const Snap& a, const Snap& b) { return a.position < b.position; });
    m_low = m_snaps.front().value;
    m_high = m_snaps.back().value;
}

float CGUIKnob::SnapPosition()
{
    std::lock_guard<std::mutex> lock(m_snapLock);
    if (m_snaps.empty())
        return 0.0f;
    // Finds the neighbouring pair around the position and moves to the nearer of the two; the
    // upper one wins a tie. With snaps at -1, 0 and 1, position -0.5 goes to 0.
    for (size_t i = 0; i + 1 < m_snaps.size(); ++i) {
        const Snap& a = m_snaps[i];
        const Snap& b = m_snaps[i + 1];
        if (a.position <= m_position && m_position <= b.position) {
            const Snap& nearer = (m_position - a.position < b.position - m_position) ? a : b;
            m_position = nearer.position;
            return nearer.value;
        }
    }
    // Reached with a single snap or with a position outside the pairs; its sign then chooses the
    // end.
    const Snap& end = m_position > 0.0f ? m_snaps.back() : m_snaps.front();
    m_position = end.position;
    return end.value;
}

float CGUIKnob::StepSnap(bool up)
{
    std::lock_guard<std::mutex> lock(m_snapLock);
    if (m_snaps.empty())
        return 0.0f;
    const int n = static_cast<int>(m_snaps.size());
    int found = -1;
    for (int k = 0; k < n; ++k) {
        const int i = up ? k : n - 1 - k;
        // Exact comparison works because snapping copies positions out of this same table.
        if (m_snaps[i].position == m_position) {
            found = i;
            break;
        }
    }
    int target;
    // A position that is on no snap goes straight to the end in the direction of the step.
    // Otherwise the step moves one entry and stops at the ends: from the last of three, index 2, a
    // step up stays at 2.
    if (found == -1)
        target = up ? n - 1 : 0;
    else
        target = std::clamp(found + (up ? 1 : -1), 0, n - 1);
    m_position = m_snaps[target].position;
    return m_snaps[target].value;
}

// Counted in pixels from the knob's top left corner. DrawSoftMark turns its mark about this point;
// the arcs use the middle of their square instead.
void CGUIKnob::SetCenter(int h, int v)
{
    m_centreH = static_cast<int16_t>(h);
    m_centreV = static_cast<int16_t>(v);
}

void CGUIKnob::SetDisabled(bool disabled)
{
    if (disabled == m_disabled)
        return;
    m_disabled = disabled;
    if (m_bitmap)
        m_bitmap->SetOpacity(GetOpacity());
    SetDirty(true);
}

// Being disabled outranks being backlit. The indexes follow the order of kColourNames in
// SetAttributes.
uint32_t CGUIKnob::GetValueColour() const
{
    if (m_disabled)
        return m_colours[3];
    return m_backlit ? m_colours[2] : m_colours[0];
}

// ---- Gain

float CGUIKnob::SongAutoGain() const
{
    return m_gainSong && m_gainSong->HasAutoGain() ? static_cast<float>(m_gainSong->GetAutoGain()) : 0.0f;
}

void CGUIKnob::ApplyGain(bool adjust, int queueKind)
{
    if (!m_gainSong)
        return;
    // The full travel is 24 dB either way, so position 0.5 means 12 dB. In gain mode the
    // adjustment is what the user added to the automatic gain: with 5 dB automatic and no offset
    // it is 12 - 5 = 7 dB. A negative queueKind leaves out the second queue entry.
    m_gainSong->SetGainDb(m_position * 24.0f);
    if (m_gainMode && adjust) {
        m_gainSong->SetAutoGainAdjust(m_position * 24.0f - (m_gainOffset + SongAutoGain()));
        QueueTagWrite(m_gainSong, 0);
    }
    if (queueKind >= 0)
        QueueTagWrite(m_gainSong, queueKind);
}

void CGUIKnob::SetGainSong(CSongInfo* song)
{
    m_gainSong = song;
    SetDirty(true);
    // The knob shows the gain the song plays at: its automatic gain in gain mode, else none (an
    // empty deck's knob rests in the middle too, not where the last song left it).
    m_songHasAutoGain = false;
    m_position = 0.0f;
    if (!song)
        return;
    if (m_gainMode && song->HasAutoGain()) {
        // Sums the three parts in decibels. A total of 30 dB or more either way is not used, and
        // the song then plays at a gain of 1.
        const double g = song->GetAutoGain() + song->GetAutoGainAdjust() + m_gainOffset;
        if (g > -30.0 && g < 30.0) {
            m_songHasAutoGain = true;
            // 6 dB becomes 10^0.3, about 2.0. The position is held within 24 dB but the playback
            // gain is not: at 27 dB the knob stands at its end while the song gets a factor of
            // about 22.4. A reload value other than 1 tells Update to read the gain back.
            const double linear = std::pow(10.0, g / 20.0);
            m_gainReload = static_cast<float>(linear);
            m_position = static_cast<float>(std::clamp(g, -24.0, 24.0) / 24.0);
            song->SetPlaybackGain(linear);
            return;
        }
    }
    song->SetPlaybackGain(1.0);
}

// ---- Mouse

bool CGUIKnob::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (m_disabled || !m_clickable)
        return false;
    // A press with Control jumps to the preset position and sends it. As m_dragging is not set,
    // moving the mouse afterwards does nothing. Knobs with snaps, or with this click turned off,
    // go on to the cases below.
    if ((modifiers & kModControl) && !m_hasSnaps && m_ctrlClickable) {
        m_position = m_ctrlClickPosition;
        if (m_gainSong) {
            m_gainSong->SetGainDb(m_position * 24.0f);
            if (m_gainMode) {
                m_gainSong->SetAutoGainAdjust(0.0);
                QueueTagWrite(m_gainSong, 0);
            }
        }
        SetDirty(true);
        SendValue(false, modifiers, true);
        return false;
    }
    // Goes back to the song's automatic gain, or to 0 dB when it has none; the knob position is
    // that gain divided by 24. Without a song the position stays, and the value is still sent.
    if ((modifiers & kModOption) && !m_hasSnaps) {
        if (m_gainSong) {
            const float g = m_gainSong->HasAutoGain() ? m_gainOffset + SongAutoGain() : 0.0f;
            m_position = g / 24.0f;
            m_gainSong->SetGainDb(g);
            if (m_gainMode) {
                m_gainSong->SetAutoGainAdjust(0.0);
                QueueTagWrite(m_gainSong, 0);
            }
        }
        SetDirty(true);
        SendValue(false, modifiers, true);
        return false;
    }
    // Shift makes the drag twenty times finer: at the sensitivity of 0.01 that SetImage sets, 100
    // pixels move the position by 1.0, and by 0.05 with Shift.
    m_multiplier = (modifiers & kModShift) ? 0.05f : 1.0f;
    m_dragStart = *point;
    m_dragStartPosition = m_position;
    m_dragging = true;
    SetDirty(true);
    return false;
}

bool CGUIKnob::MouseDrag(const GUIPoint* point)
{
    if (m_disabled || !m_clickable)
        return false;
    if (m_dragging) {
        // Right and up both turn the knob up. The distance counts from where the press happened,
        // not from the last event, so rounding does not build up.
        const int moved = (point->h - m_dragStart.h) + (m_dragStart.v - point->v);
        m_position = m_dragStartPosition + moved * m_multiplier * m_sensitivity;
        if (m_position < -1.0f)
            m_position = m_continuous ? 1.0f : -1.0f;
        else if (m_position > 1.0f)
            m_position = m_continuous ? -1.0f : 1.0f;
        // Must come before the gain and the value are taken from the position, so that both see
        // the snapped one.
        if (m_hasSnaps)
            SnapPosition();
        ApplyGain(true, -1);
        m_sentValue = GetValue();
        UpdateOutputState();
        SetDirty(true);
        SendValue(false, 0, false);
    }
    return false;
}

bool CGUIKnob::MouseUp(const GUIPoint*, uint32_t)
{
    if (m_disabled || !m_clickable)
        return false;
    if (m_gainSong) {
        m_gainSong->SetGainDb(m_position * 24.0f);
        // Kind 1 waits for the release; the drag passes -1 to ApplyGain to leave it out.
        QueueTagWrite(m_gainSong, 1);
        if (m_gainMode) {
            m_gainSong->SetAutoGainAdjust(m_position * 24.0f - (m_gainOffset + SongAutoGain()));
            QueueTagWrite(m_gainSong, 0);
        }
    }
    m_dragging = false;
    SetDirty(true);
    // Just the bus gets a closing message. Knobs that send application messages have already sent
    // the value while being dragged.
    SendUserIOValue(false);
    return false;
}

// ---- Sending

bool CGUIKnob::SendUserIOValue(bool fromMIDI)
{
    // The result tells SendValue whether a bus event is bound, and so whether the application
    // message is still needed.
    if (!m_userIO)
        return false;
    // m_userIO serves as a template: its event, deck and property go into a new record for each
    // message. Only MIDI input on a knob marked thread-safe is sent directly; mouse changes are
    // posted.
    UserIO_FloatMessageData* record =
        NewUserIOFloatMessage(m_userIO->event, m_userIO->deckSet, m_userIO->deck, GetValue(), m_userIO->property);
    record->changed = false;
    record->absolute = false;
    if (fromMIDI && m_threadSafe)
        SendUserIOMessage(m_userIO->event, record);
    else
        PostUserIOMessage(m_userIO->event, record);
    return true;
}

void CGUIKnob::SendValue(bool fromMIDI, uint32_t modifiers, bool updateFirst)
{
    // A knob bound to the bus stops here, so a change goes out in one form and not in both.
    if (SendUserIOValue(fromMIDI))
        return;
    m_sentValue = GetValue();
    if (updateFirst)
        UpdateOutputState();
    // The message carries the address of the member, not a copy of the value. A posted message is
    // read after this method has returned, so a local would be gone by then; the receiver sees the
    // value as it is at delivery, and the knob must still exist.
    const intptr_t address = reinterpret_cast<intptr_t>(&m_sentValue);
    if (fromMIDI && !m_threadSafe)
        PostAppMessage(GetEvent(modifiers), address, this);
    else
        SendAppMessage(fromMIDI ? GetEvent(modifiers) : m_event, address, this);
}

// ---- MIDI

void CGUIKnob::MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord*)
{
    if ((modifiers & kModControl) && !m_hasSnaps && m_ctrlClickable) {
        // Zero is ignored, so a button that sends zero on release acts just on the press.
        if (value == 0.0f)
            return;
        m_position = 0.0f;
        if (m_gainSong) {
            m_gainSong->SetGainDb(0.0);
            // Centring means 0 dB in total, so the adjustment cancels the automatic part: 5 dB
            // automatic and no offset gives -5.
            if (m_gainMode)
                m_gainSong->SetAutoGainAdjust(-(m_gainOffset + SongAutoGain()));
            QueueTagWrite(m_gainSong, 0);
        }
        SetDirty(true);
        return;
    }
    // Input with another modifier is dropped. Control passes through as plain input when its click
    // is turned off.
    if ((modifiers & ~kModControl) || ((modifiers & kModControl) && m_ctrlClickable))
        return;
    // The input counts as a fraction of the range: 0.5 at a scale of 1 is the middle, which is 0
    // for -1 to 1.
    SetValue(static_cast<float>(m_low + (m_high - m_low) * value * m_midiScale));
    SetDirty(true);
    if (m_gainSong) {
        m_gainSong->SetGainDb(m_position * 24.0f);
        if (m_gainMode)
            m_gainSong->SetAutoGainAdjust(m_position * 24.0f - (m_gainOffset + SongAutoGain()));
        QueueTagWrite(m_gainSong, 0);
        // The song has received the gain directly, so no message follows.
        return;
    }
    SendValue(true, modifiers, false);
}

void CGUIKnob::MIDIStep(int32_t direction, uint32_t steps)
{
    // Direction 0 is up and 1 is down; other codes are ignored. A knob with snaps moves by one
    // snap however many steps arrive.
    if (direction != 0 && direction != 1)
        return;
    const bool up = direction == 0;
    if (m_hasSnaps)
        StepSnap(up);
    else {
        // A knob made from its layout attributes has no step of its own: one step is then one
        // controller step, a 127th of its range. Steps stop at the ends of the range.
        const float step = m_midiStepSize != 0.0f ? m_midiStepSize : (m_high - m_low) / 127.0f;
        const float value = GetValue() + (up ? 1.0f : -1.0f) * float(steps) * step;
        // The min and max let a range that runs from high to low be clamped as well.
        SetValue(std::clamp(value, std::min(m_low, m_high), std::max(m_low, m_high)));
    }
    // A hidden knob loses nothing by being passed over, since Update later finds that the position
    // differs from the drawn one.
    if (m_attached && m_visible)
        SetDirty(true);
    SendValue(true, 0, false);
}

// ---- Outputs

void CGUIKnob::UpdateOutputState() { SetOutputState(kMIDIOutCCValue); }

uint8_t CGUIKnob::GetOutputValue(int, int)
{
    float v = GetValue();
    // A range of 0 to 1 is stretched to controller values: 0.5 gives 63.5, which rounds to 64.
    // Other ranges go out as their own numbers cut to one byte, so negative values become 0.
    if (m_low == 0.0f && m_high == 1.0f)
        v *= 127.0f;
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

void CGUIKnob::OnOutput(UserIO_MessageData* record)
{
    if (!record)
        return;
    // The backlight event changes the colour alone, so its value must not reach SetValue.
    if (m_backlitOutput != -1 && record->event == m_backlitOutput) {
        const bool lit = record->GetBool();
        if (lit != m_backlit) {
            m_backlit = lit;
            SetDirty(true);
        }
        return;
    }
    // While the user drags a bus-bound knob, values coming back from the bus are ignored so that
    // they don't pull it away from the pointer.
    if (m_userIO && m_dragging)
        return;
    float v = record->GetFloat();
    // An integer record carries a fraction of the range: 0.5 on -1 to 1 gives 0. SetValue does not
    // send, so a value from the bus is not echoed back as a new one.
    if (record->kind == kUserIOIntKind)
        v = m_low + v * (m_high - m_low);
    SetValue(v);
}

bool CGUIKnob::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    if (m_backgroundIndex != -1)
        m_background = CColorManager::GetColor(m_backgroundIndex);
    if (!m_imageName.empty()) {
        // A background without a colour-table entry keeps the colour it was built on.
        if (const SkinImageData* image = FindSkinImage(m_imageName.c_str()))
            m_bitmap = std::make_unique<COffscreenBitmap>(image, m_frameCount, m_background, true, GetOpacity());
    } else if (m_bitmap && m_backgroundIndex != -1) {
        m_bitmap->SetBackground(m_background);
    }
    // Colours given as literal values have index -1 and stay as they were.
    for (int k = 0; k < 4; ++k)
        if (m_colourIndex[k] != -1)
            m_colours[k] = CColorManager::GetColor(m_colourIndex[k]) & 0xFFFFFF;
    m_autoGainRest = CColorManager::GetColor(kAutoGainRestEntry);
    SetDirty(true);
    return false;
}

void CGUIKnob::Update()
{
    // Already due for drawing. A pending gain reload waits for a later call.
    if (IsDirty())
        return;
    if (m_position != m_drawnPosition)
        SetDirty(true);
    // The gain in effect, not the gain stored with the song: the automatic gain the knob was just
    // bound to is only in effect.
    if (m_gainSong && m_gainReload != 1.0f) {
        // Cleared first so that the gain is fetched once per binding. A playback gain of 2.0 is
        // about 6 dB, which is position 0.25; zero or less has no logarithm and counts as -24 dB.
        m_gainReload = 1.0f;
        const double linear = m_gainSong->GetPlaybackGain();
        const double db = linear > 0.0 ? 20.0 * std::log10(linear) : -24.0;
        m_position = std::clamp(static_cast<float>(db / 24.0), -1.0f, 1.0f);
        SetDirty(true);
    }
}

// ---- Preferences

bool CGUIKnob::ReadPreference(const char16_t* key, int persist)
{
    if (!key)
        return false;
    int32_t stored = 0;
    if (!GetPreferenceInt32(key, &stored, persist))
        return false;
    // The stored integer runs backwards: position 1 is 0, the middle 10000 and -1 is 20000. A
    // stored 5000 gives -5000 / -10000 = 0.5. The position changes without a message, and a
    // missing preference leaves it alone.
    m_position = (static_cast<float>(static_cast<uint32_t>(stored)) - 10000.0f) / -10000.0f;
    return true;
}

bool CGUIKnob::WritePreference(const char16_t* key, int persist)
{
    if (!key)
        return false;
    SetPreferenceInt32(key, static_cast<int32_t>(10000.0f - 10000.0f * m_position), persist);
    SynchronizePreferences();
    return true;
}

// ---- Drawing

uint32_t CGUIKnob::ImageBackground() const { return m_bitmap ? m_background : CColorManager::GetColor(0); }

void CGUIKnob::Draw()
{
    BeginOffscreenDraw();
    // A transparent image does not cover what was drawn before, so the parent's background has to
    // go in first.
    const bool transparent = m_bitmap && m_bitmap->GetBackground() == kTransparentBackground;
    if (transparent)
        DrawParentBackground(nullptr);
    // With at least six frames the image is a strip holding the knob at successive angles: of 31
    // frames, position 0 shows 30 x 0.5 = 15. The index is cut, not rounded, so the last frame
    // appears at the very end of the travel. With fewer frames the pointer is drawn over the
    // image, as arcs or as the soft mark.
    if (m_bitmap && m_bitmap->GetFrameCount() >= 6) {
        const float f = std::clamp((m_position + 1.0f) * 0.5f, 0.0f, 1.0f);
        m_frameIndex = static_cast<int>(float(m_bitmap->GetFrameCount() - 1) * f);
        m_bitmap->DrawFrame(m_bounds.left, m_bounds.top, m_frameIndex, false);
    } else if (m_drawArc || m_drawMark) {
        const float angle = std::clamp(m_position * 3.4f * kPi / 4.0f, -kArcLimit, kArcLimit);
        DrawArcs(angle);
    } else {
        if (m_bitmap)
            m_bitmap->DrawFrame(m_bounds.left, m_bounds.top, m_frameIndex, false);
        else
            FillRectWithColour(m_bounds, ImageBackground());
        DrawSoftMark();
    }
    // Update compares against this to notice changes that did not mark the knob themselves.
    m_drawnPosition = m_position;
    DrawLabel();
    EndOffscreenDraw();
    SetDirty(false);
}

void CGUIKnob::DrawArcs(float angle)
{
    const DrawingTarget target = GetDrawingTarget();
    platform::PlatformCanvas* canvas = target.canvas;
    if (!canvas)
        return;
    // The square is taken from the width alone, whatever the height, so the arcs stay circular.
    const int size = m_bounds.Width();
    const CBigRect square(m_bounds.left, m_bounds.top, m_bounds.left + size, m_bounds.top + size);
    if (!(m_bitmap && m_bitmap->GetBackground() == kTransparentBackground))
        FillRectWithColour(square, ImageBackground());
    if (m_bitmap)
        m_bitmap->DrawFrame(m_bounds.left, m_bounds.top, m_frameIndex, false);

    const uint32_t value = GetValueColour();
    const uint32_t rest = m_songHasAutoGain ? (m_autoGainRest & 0xFFFFFF) : m_colours[1];
    const double cx = m_bounds.left - target.left + size / 2.0;
    const double cy = m_bounds.top - target.top + size / 2.0;
    // One pixel in from the edge, which leaves room for the outer half of the two-pixel stroke.
    const double radius = size / 2.0 - 1.0;
    // Angles from twelve o'clock, clockwise, in radians -> canvas degrees from three o'clock.
    auto stroke = [&](float from, float to, uint32_t colour) {
        if (from == to)
            return;
        // Twelve o'clock, angle 0, becomes -90 degrees. The ends are put in rising order for the
        // canvas.
        const double a = from * 180.0 / kPi - 90.0, b = to * 180.0 / kPi - 90.0;
        canvas->StrokeArc(cx, cy, radius, std::min(a, b), std::max(a, b), 2.0, colour);
    };
    if (m_drawArc) {
        // The value arc starts at the left end of the travel, or at twelve o'clock when the knob
        // is aligned there. In that case the part on the other side of twelve is drawn in the
        // resting colour, so position 0 shows no value arc.
        if (!m_twelveOClock) {
            stroke(-kArcLimit, angle, value);
            stroke(angle, kArcLimit, rest);
        } else if (angle < 0.0f) {
            stroke(-kArcLimit, angle, rest);
            stroke(angle, 0.0f, value);
            stroke(0.0f, kArcLimit, rest);
        } else {
            stroke(0.0f, angle, value);
            stroke(angle, kArcLimit, rest);
            stroke(-kArcLimit, 0.0f, rest);
        }
    }
    if (m_drawMark) {
        // The mark runs from the rim towards the centre over m_markLength of the radius; 0.7 ends
        // it at 0.3 of the radius from the centre.
        const double px = cx + radius * std::sin(angle), py = cy - radius * std::cos(angle);
        const double sx = px + (cx - px) * m_markLength, sy = py + (cy - py) * m_markLength;
        StrokeLine(canvas, float(sx), float(sy), float(px), float(py), 2.0f, value);
    }
    canvas->AddDirty({m_bounds.left - target.left, m_bounds.top - target.top, size, size});
}

void CGUIKnob::DrawSoftMark()
{
    uint32_t* pixels = nullptr;
    int row = 0;
    if (!GetPixelBuffer(&pixels, &row) || !pixels)
        return;
    const COffscreenBitmap* offscreen = GetOffscreen();
    // The minus sign turns the mark clockwise as the position rises. A continuous knob uses the
    // full circle, so -1 and 1 both point straight down; others stop about 153 degrees from the
    // top.
    const float theta = m_continuous ? -m_position * kPi : -m_position * 3.4f * kPi / 4.0f;
    const int sinT = static_cast<int>(std::sin(theta) * 65536.0f);
    const int cosT = static_cast<int>(std::cos(theta) * 65536.0f);
    const int R = m_markRadius;
    // Strengths are in 1/256 pixel units and fade over the last pixel. With length 6, along0 is
    // 892: full up to about 2.5 pixels from the mark's middle and gone at 3.5. With width 2,
    // across0 is 382, gone at about 1.5 pixels.
    const int along0 = static_cast<int>((m_markLength + 1.0f) * 127.5f);
    const int across0 = (m_markWidth * 255 + 255) / 2;
    // An automatic gain that the user is not dragging shows as a mark of a quarter of the
    // strength.
    const int divisor = (m_songHasAutoGain && !m_dragging) ? 4 : 1;
    const int width = m_bounds.Width(), height = m_bounds.Height();
    for (int dy = -R; dy <= R; ++dy) {
        const int y = m_centreV + dy;
        const double fy = dy + 0.5;
        double fx = -R + 0.5;
        // s runs along the mark and u across it, both scaled by 65536. They are worked out afresh
        // for each row and then advanced by sine and cosine, so truncation errors last no longer
        // than a row.
        int s = static_cast<int>((fx * std::sin(theta) + fy * std::cos(theta)) * 65536.0);
        int u = static_cast<int>((fx * std::cos(theta) - fy * std::sin(theta)) * 65536.0);
        // Moves the mark's middle out from the centre, so that it ends at the radius: radius 8 and
        // length 6 put the middle 5 pixels out and the mark between 2 and 8.
        s += R * 65536 - static_cast<int>(32768.0f * m_markLength);
        for (int dx = -R; dx <= R; ++dx, s += sinT, u += cosT) {
            const int x = m_centreH + dx;
            // Skipping is harmless to the stepping, because s and u advance in the loop header.
            if (x < 0 || y < 0 || x >= width || y >= height)
                continue;
            uint32_t* pixel = pixels + size_t(y) * row + x;
            if (offscreen ? !offscreen->IsInDrawRange(pixel) : !IsInWindowPixels(pixel))
                continue;
            const int along = std::clamp(along0 - std::abs(s) / 256, 0, 255);
            const int across = std::clamp(across0 - std::abs(u) / 256, 0, 255);
            const int c = across * (along / divisor) / 256;
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const int channel = (*pixel >> shift) & 0xFF;
                // Lightens each channel towards white by the strength c: with c = 128, a channel
                // of 100 becomes 128 + 127 x 100 / 256 = 177.
                out |= uint32_t(std::min(255, c + (255 - c) * channel / 256)) << shift;
            }
            *pixel = out;
        }
    }
}

void CGUIKnob::DrawLabel()
{
    if (m_label.empty())
        return;
    // The style must be set before measuring, since the width depends on it.
    SetTextStyle(kLabelStyle);
    if (m_labelWidth < 0)
        m_labelWidth = GetTextWidth(m_label.c_str());
    const int mid = m_bounds.left + m_bounds.Width() / 2;
    // The label takes the bottom 9 pixels, centred across the knob whatever its width, so long
    // text may reach past the sides.
    const CBigRect rect(mid - m_labelWidth / 2, m_bounds.bottom - 9, mid + m_labelWidth / 2, m_bounds.bottom);
    RGBColor fore, back;
    IntToRGBColor(&fore, CColorManager::GetColor(kLabelColourEntry));
    IntToRGBColor(&back, ImageBackground());
    SetColors(&fore, &back);
    DrawTextInRect(rect, m_label.c_str(), kTextCentred);
}
