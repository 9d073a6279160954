/*
 * Paints a deck as a turning record, pixel by pixel, and decides when that picture has gone stale.
 * Update compares the live deck with the position, readiness and scan progress that Draw stored
 * last time, and marks the pad dirty on a difference. Draw reads the deck again, stores those
 * values and hands plain numbers to Paint. App messages add redraws for marker, label, deck and
 * RPM changes. The blink state is shared: Draw advances it before Paint reads it, and Update
 * advances it while the position stands still.
 */
#include "screens/deck/gui_scratch_pad.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "deck/buffer_reader.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/gui_dragon_drop.h"
#include "gui/skin_images.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "screens/deck/deck_widget_support.h"
#include "screens/deck/gui_deck_target.h"

#include <algorithm>
#include <cmath>

namespace {

const int kMessages[] = {kSongMarkerChanged, kSongLabelChanged, kChangedSongDeck, k33RPM, k45RPM};

// Blends two 0xRRGGBB colours channel by channel, with wa as the share of a: Mix(0xFFFFFF,
// 0x000000, 0.5) gives 0x808080. Clamping wa keeps each channel within 0..255, so none can spill
// into its neighbour.
uint32_t Mix(uint32_t a, uint32_t b, double wa)
{
    wa = std::clamp(wa, 0.0, 1.0);
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const double v = ((a >> shift) & 0xFF) * wa + ((b >> shift) & 0xFF) * (1.0 - wa);
        out |= uint32_t(std::lround(v)) << shift;
    }
    return out;
}

}  // namespace

int ScratchPadMarkerLength(int r, double turns, bool cueSet)
{
    if (!cueSet)
        return r;
    const double a = std::fabs(turns);
    if (a > 5.0)
        return -1;
    // With r = 99 and turns = 2.2, lround gives 2, 2 * 99 / 5 is 39 and the result is 61. At
    // exactly five turns the result is 1, still distinct from the -1 that means no marker.
    return r - (int(std::lround(a)) * r) / 5 + 1;
}

void CEndWarning::Reset(uint32_t now)
{
    m_active = m_blinkOn = false;
    m_phaseLength = 200;
    m_phaseStart = now;
}

bool CEndWarning::Update(bool enabled, double position, double length, uint32_t now)
{
    // The position must lie strictly inside the last 20 s: for a song of 180000 ms, above 160000
    // and below 180000. Leaving that window shows the rim again. The phase clock is not restarted
    // here, so if the stored phase has run out by the time the window is entered, the rim hides on
    // the first call.
    if (!(enabled && length > 60000.0 && length - 20000.0 < position && position < length)) {
        m_active = false;
        m_blinkOn = false;
        return false;
    }
    m_active = true;
    if (MillisecondsBetween(m_phaseStart, now) < m_phaseLength)
        return false;
    m_blinkOn = !m_blinkOn;
    m_phaseStart = now;
    // With 10 s left a lit phase lasts 200 + 800 * 10000 / 20000 = 600 ms. The window test above
    // keeps the remaining time between 0 and 20000, so the result stays within 200..1000.
    m_phaseLength = m_blinkOn ? 200u : uint32_t(200.0 + 800.0 * (length - position) / 20000.0);
    return true;
}

CGUIScratchPad::CGUIScratchPad()
{
    SetResizable(true);
    m_warning.Reset(GetMilliseconds());
    if (const SkinImageData* pin = FindSkinImage(u"iPin.png"))
        m_pin = std::make_unique<COffscreenBitmap>(pin, 1, kTransparentBackground, true, 1.0f);
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
    m_deck.SetVirtualPlayerManager(GetDeckPlayerManager());
    // Called from the constructor, this runs the pad's own SetSize, so m_radius is set before any
    // attribute is read.
    SetSize(m_defaultSize, m_defaultSize);
}

CGUIScratchPad::CGUIScratchPad(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIScratchPad()
{
    SetAttributes(count, names, values);
}

CGUIScratchPad::~CGUIScratchPad()
{
    // Walks the same list as the constructor, so each registration is taken back before the object
    // goes.
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
}

void CGUIScratchPad::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    m_deck.SetAttributes(count, names, values);
    CGUILayoutContainer::SetAttributes(count, names, values);
}

void CGUIScratchPad::SetPlatterRPM(double rpm)
{
    m_rpm = rpm;
    SetDirty(true);
}

void CGUIScratchPad::SetDefaultSize(int pixels)
{
    m_defaultSize = pixels;
    SetSize(pixels, pixels);
    // The container that places the pad sizes it again from the new default.
    if (CGUILayoutContainer* parent = GetParent())
        parent->RequestLayout(true);
}

void CGUIScratchPad::SetCornerColour(uint32_t colour)
{
    if (colour != m_corner) {
        m_corner = colour;
        SetDirty(true);
    }
}

void CGUIScratchPad::SetCompactSpeedFormat(bool on)
{
    if (on != m_compact) {
        m_compact = on;
        SetDirty(true);
    }
}

void CGUIScratchPad::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    // In half pixels: a pad of 100 by 100 gives 99, a disc radius of 49.5 pixels. The shorter side
    // decides when the pad is not square.
    m_radius = std::min(width, height) - 1;
    PlaceChildren();
}

void CGUIScratchPad::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    PlaceChildren();
}

// Places children by index: 0 top left, 1 top right, 2 bottom left, 3 bottom right; later ones
// stay where they are. The right and bottom positions depend on the child's current size, so they
// hold until that size changes and are worked out again by SetSize and MoveTo.
void CGUIScratchPad::PlaceChildren()
{
    const std::vector<CGUIElement*>& children = GetChildren();
    for (size_t i = 0; i < children.size() && i < 4; ++i) {
        CGUIElement* child = children[i];
        const CBigRect c = child->GetBounds();
        const int x = (i % 2 == 0) ? m_bounds.left : m_bounds.right - c.Width();
        const int y = (i < 2) ? m_bounds.top : m_bounds.bottom - c.Height();
        child->MoveTo(x, y);
    }
}

CGUIElement* CGUIScratchPad::ElementAt(const GUIPoint* point)
{
    CGUIElement* child = ChildAt(point);
    return child ? child : this;
}

CGUIElement* CGUIScratchPad::ChildElementAt(const GUIPoint* point)
{
    CGUIElement* child = CGUILayoutContainer::ChildElementAt(point);
    return child ? child : this;
}

double CGUIScratchPad::PositionMs()
{
    CBufferReader* reader = m_deck.GetBufferReader();
    return reader ? reader->GetPlayPositionMs() : 0.0;
}

bool CGUIScratchPad::OnMessage(int32_t id, intptr_t value, void* sender)
{
    CSongInfo* song = m_deck.GetSongInfo();
    switch (id) {
    case kSongMarkerChanged:
    case kSongLabelChanged:
        // These messages concern one song, so a pad whose deck holds a different one is not
        // redrawn.
        if (value != 0 && MessageCarries(value, song))
            SetDirty(true);
        return true;
    case kChangedSongDeck:
        if (value == m_deck.GetDeckIndex())
            SetDirty(true);
        return true;
    case k33RPM:
    case k45RPM:
        SetPlatterRPM(id == k33RPM ? 100.0 / 3.0 : 45.0);
        return true;
    default:
        return CGUILayoutContainer::OnMessage(id, value, sender);
    }
}

void CGUIScratchPad::Update()
{
    // Children come first because Draw paints them over the disc in the same offscreen pass: one
    // dirty child means the whole pad has to be drawn again.
    for (CGUIElement* child : GetChildren()) {
        child->Update();
        if (child->IsDirty())
            SetDirty(true);
    }
    CSongInfo* song = m_deck.GetSongInfo();
    if (IsDirty() || !m_deck.GetBufferReader())
        return;
    const double position = PositionMs();
    const bool ready = song && song->GetLengthMs() > 0.0;
    // While the position moves, each redraw advances the blink in Draw. The next branch covers a
    // deck that stands still near the end, where the blink has to be polled from here.
    if (position != m_lastPosition) {
        SetDirty(true);
    } else if (m_warning.IsActive()) {
        if (m_warning.Update(m_warningEnabled, position, song ? song->GetLengthMs() : 0.0, GetMilliseconds()))
            SetDirty(true);
    } else if (song && !ready && song->GetScanProgress() != m_lastScan) {
        SetDirty(true);
    } else if (ready != m_lastReady || (song && song->IsExcludedFromDatabase())) {
        SetDirty(true);
    } else if (!m_compact) {
        CTurntableDecoder* decoder = m_deck.GetTurntableDecoder();
        const double speed = decoder ? decoder->GetMeanAbsSpeed() : 0.0;
        if (speed != m_lastSpeed) {
            m_lastSpeed = speed;
            // The new speed is stored even when it is too low to cause a redraw, so the same value
            // is not compared as a change again.
            if (speed > 0.25)
                SetDirty(true);
        }
    }
}

void CGUIScratchPad::Paint(uint32_t label, bool hasSong, double fraction, bool marker, double turns,
                           uint32_t markerColour, bool markerSet, bool pin)
{
    uint32_t* pixels = GetWindowContentPixels();
    if (!pixels)
        return;
    const DrawingTarget target = GetDrawingTarget();
    const int row = GetWindowRowPixels();
    const int width = m_bounds.Width(), height = m_bounds.Height();
    const double cx = width / 2.0, cy = height / 2.0;
    const double r = m_radius / 2.0;        // the disc's radius in pixels
    const double rim = (width - 20) / 2.0;  // the rim band: about 10 pixels inside the edge
    // fmod keeps the sign, which sine and cosine accept: -1.25 turns becomes -0.25, and the marker
    // points to 9 o'clock.
    const double angle = std::fmod(turns, 1.0) * 2.0 * M_PI;
    const int markerLength = marker ? ScratchPadMarkerLength(m_radius, turns, markerSet) : -1;
    // The bar's edges lie (thickness - 1) half-pixels either side of its centre line.
    const double halfWidth = (m_markerThickness - 1) / 2.0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const bool showRim = !(m_warning.IsActive() && m_warning.IsBlinkOn());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Converts pad coordinates to the window's pixel buffer. Pixels outside it are
            // skipped, so a partly visible pad does not write beyond the buffer.
            const int px = m_bounds.left + x - target.left, py = m_bounds.top + y - target.top;
            if (px < 0 || py < 0 || px >= GetWindowContentWidth() || py >= GetWindowContentHeight())
                continue;
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            uint32_t c = hasSong ? label : 0x181818;
            // Rim: elapsed part clockwise from 12 o'clock.
            if (hasSong && showRim && d > rim) {
                double a = std::atan2(dx, -dy);
                if (a < 0)
                    a += 2.0 * M_PI;
                const double edge = fraction * 2.0 * M_PI;
                // Positive on the elapsed side. With a fraction of 0.25 the boundary lies at 3
                // o'clock, and the grey turns to black over one pixel there.
                const double distance = (edge - a) * d;  // pixels along the circle to the boundary
                const uint32_t rimColour = Mix(0x999999, 0x000000, std::clamp(distance + 0.5, 0.0, 1.0));
                c = Mix(rimColour, c, std::clamp(d - rim, 0.0, 1.0));
            }
            // Marker: a bar from the centre toward the angle.
            if (markerLength >= 0) {
                const double ux = std::sin(angle), uy = -std::cos(angle);
                const double along = dx * ux + dy * uy;
                const double across = std::fabs(dx * uy - dy * ux);
                // The outermost pixel of each edge is blended with what lies below.
                if (along >= 0.0 && across < halfWidth + 0.5) {
                    // The bar runs on to the edge of the disc. A markerLength of 61 half pixels
                    // gives the marker colour up to 30.5 pixels from the centre and black beyond.
                    const uint32_t colour = along <= markerLength / 2.0 ? markerColour : 0x000000;
                    // A thickness of 12 makes halfWidth 5.5: full colour up to 5 pixels from the
                    // centre line, fading to nothing at 6.
                    c = Mix(colour, c, std::clamp(halfWidth + 0.5 - across, 0.0, 1.0));
                }
            }
            // Corner mask: outside the disc the panel colour shows.
            const double inner = r - 0.375, outer = r + 0.375;
            // Comes last so that it also trims the rim and the marker to the circle.
            c = Mix(m_corner, c, d >= outer ? 1.0 : (d <= inner ? 0.0 : (d - inner) / 0.75));
            pixels[size_t(py) * size_t(row) + size_t(px)] = c;
        }
    if (pin && m_pin)
        m_pin->DrawFrame(m_bounds.left + width / 2 - m_pin->GetWidth() / 2,
                         m_bounds.top + height / 2 - m_pin->GetHeight() / 2, 0, false);
}

void CGUIScratchPad::SetDirty(bool dirty)
{
    CGUIElement::SetDirty(dirty);
    CGUILayoutContainer::SetDirty(dirty);
}

void CGUIScratchPad::Draw()
{
    BeginOffscreenDraw();
    CSongInfo* song = m_deck.GetSongInfo();
    CBufferReader* reader = m_deck.GetBufferReader();
    if (song && reader) {
        const bool ready = song->GetLengthMs() > 0.0;
        m_lastReady = ready;
        if (ready) {
            const double position = PositionMs(), length = song->GetLengthMs();
            m_lastPosition = position;
            // Must precede Paint, which reads the blink state. The warning also becomes active
            // through this call, because Update polls it only once it is active.
            m_warning.Update(m_warningEnabled, position, length, GetMilliseconds());
            const CSongInfo::MarkerValues cue = song->ReadNearestCuePoint(int32_t(position));
            const bool set = cue.start >= 0;
            // At 100/3 RPM a turn takes 1800 ms, so a cue 3600 ms ahead is 2 turns away, and the
            // marker reaches 12 o'clock as the position meets the cue. Without a cue the turns
            // count from the start of the song.
            const double turns = m_rpm * ((set ? cue.start : 0.0) - position) / 60000.0;
            Paint(song->GetLabelColor(), true, position / length, true, turns, set ? cue.color : 0, set, true);
        } else {
            m_lastScan = song->GetScanProgress();
            Paint(song->GetLabelColor(), true, m_lastScan, false, 0.0, 0, false, false);
        }
    } else {
        Paint(0x181818, false, 0.0, false, 0.0, 0, false, true);
    }
    for (CGUIElement* child : GetChildren())
        if (child->IsAttached() && child->IsVisible())
            child->Draw();
    EndOffscreenDraw();
    SetDirty(false);
}

bool CGUIScratchPad::MouseDown(const GUIPoint* point, uint32_t)
{
    if (point)
        m_pressPoint = *point;
    return true;
}

bool CGUIScratchPad::MouseDrag(const GUIPoint* point)
{
    if (point)
        DragDeckSongOut(this, m_deck.GetSongInfo(), m_deck.GetTurntableDecoder(), m_pressPoint, *point);
    return false;
}
