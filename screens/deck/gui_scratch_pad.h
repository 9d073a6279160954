#pragma once
// CGUIScratchPad ("Pad A" .. "Pad D"): a deck drawn as a spinning record: a round pad in the song's
// label colour, a rim that fills clockwise with the elapsed part of the song (or its scan progress
// while it is scanned), a marker that turns with the platter at the chosen RPM and shows the nearest
// cue point, a centre pin, and a blinking rim near the end of the track. Up to four children sit in
// its corners. The mouse only drags the loaded song out.
// Thread: main thread only.

#include "deck/deck_component.h"
#include "gui/gui_layout_container.h"
#include "gui/offscreen_bitmap.h"

#include <memory>

// The cue marker's length in half pixels for a disc of radius r (half pixels) whose cue is `turns`
// platter turns away: none (-1) beyond 5 turns, a fifth of the radius shorter per whole turn; r for
// the empty record (no cue set).
int ScratchPadMarkerLength(int r, double turns, bool cueSet);

// The end-of-track blink: active within the last 20 s of a song longer than 60 s; the rim hides for
// 200 ms, and the lit phases shorten from 1000 ms to 200 ms as the end nears.
class CEndWarning {
public:
    // Returns: whether the phase flipped.
    bool Update(bool enabled, double positionMs, double lengthMs, uint32_t now);
    bool IsActive() const { return m_active; }
    bool IsBlinkOn() const { return m_blinkOn; }
    uint32_t GetPhaseLength() const { return m_phaseLength; }
    void Reset(uint32_t now);

private:
    bool m_active = false;
    bool m_blinkOn = false;
    uint32_t m_phaseLength = 200;
    uint32_t m_phaseStart = 0;
};

class CGUIScratchPad : public CGUILayoutContainer {
public:
    CGUIScratchPad();
    CGUIScratchPad(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIScratchPad() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    // A change marks the pad itself (not only its corner children), so the frame draws it.
    void SetDirty(bool dirty) override;
    bool MouseDown(const GUIPoint* point, uint32_t) override;
    bool MouseUp(const GUIPoint*, uint32_t) override { return true; }
    // Drags the loaded song out (onto another deck, a sample slot or a crate).
    bool MouseDrag(const GUIPoint* point) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    // A corner child under the point, else the pad itself: a press on the disc is the pad's.
    CGUIElement* ElementAt(const GUIPoint* point) override;
    CGUIElement* ChildElementAt(const GUIPoint* point) override;
    void Update() override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    // The pad places its children itself (in its corners); there is nothing to measure.
    void Measure() override {}
    int32_t GetLayoutWidth() override { return m_defaultSize; }
    int32_t GetLayoutHeight() override { return m_defaultSize; }
    bool OnMessage(int32_t id, intptr_t value, void* sender) override;

    void SetPlatterRPM(double rpm);
    double GetPlatterRPM() const { return m_rpm; }
    void SetEndWarningEnabled(bool on) { m_warningEnabled = on; }
    bool IsEndWarningEnabled() const { return m_warningEnabled; }
    bool IsEndWarningActive() const { return m_warning.IsActive(); }
    bool IsEndWarningBlinkOn() const { return m_warning.IsBlinkOn(); }
    void SetDefaultSize(int pixels);
    void SetCompactSpeedFormat(bool on);
    // The colour painted outside the disc, so that the square pad looks round on the panel behind it.
    void SetCornerColour(uint32_t colour);
    uint32_t GetCornerColour() const { return m_corner; }
    CDeckComponent& Deck() { return m_deck; }
    // Draws the pad for a song state given directly (the widget's Draw reads it from the deck).
    void Paint(uint32_t label, bool hasSong, double fraction, bool marker, double markerTurns, uint32_t markerColour,
               bool markerSet, bool pin);

private:
    void PlaceChildren();
    double PositionMs();

    CDeckComponent m_deck;
    int m_radius = 0;  // half pixels
    uint32_t m_corner = 0xBFC1C1;
    int m_markerThickness = 12;
    double m_rpm = 100.0 / 3.0;
    int m_defaultSize = 100;
    bool m_warningEnabled = false;
    CEndWarning m_warning;
    bool m_compact = true;
    double m_lastPosition = -1.0;
    bool m_lastReady = false;
    float m_lastScan = -1.0f;
    double m_lastSpeed = 0.0;
    GUIPoint m_pressPoint{};
    std::unique_ptr<COffscreenBitmap> m_pin;
};
