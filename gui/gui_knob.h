#pragma once
// CGUIKnob: the rotary control. It keeps a position between -1 and 1 that maps onto a value range
// (linear, squared or 1.6-power on the way in), is turned by dragging (fine with shift), resets on a
// control-click, can snap to a list of values, takes learned MIDI input (absolute or steps), reports
// its value on the application bus (the address of a float) or as a float user-input message, follows
// an output property, and can be bound to a song's gain in decibels. It draws a frame of a filmstrip,
// stroked arcs with a value mark, or one image with a soft-drawn pointer, plus an optional label.
// Thread: main thread, except MIDIInput and MIDIStep of a thread-safe knob (MIDI thread; the snap list
// has its own lock).

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/offscreen_bitmap.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSongInfo;
class UserIO_MessageData;

class CGUIKnob : public CGUIMIDIAssignableControl, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    // Curves applied from value to position.
    enum Curve { kLinear = 0, kSquared = 1, kOnePointSix = 2 };

    CGUIKnob();
    CGUIKnob(const SkinImageData* image, uint32_t background);
    CGUIKnob(const SkinImageData* image, int markRadius, float markLength, int frames, uint32_t background);
    CGUIKnob(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIKnob() override;

    // ---- Element
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    void MIDIStep(int32_t direction, uint32_t steps) override;

    // ---- Secondary bases
    virtual CSongInfo* GetGainSong() { return m_gainSong; }
    bool Receive(int message, intptr_t value, void* sender) override;
    virtual void UpdateOutputState();
    uint8_t GetOutputValue(int index, int count) override;
    void OnOutput(UserIO_MessageData* record) override;
    CSongInfo* GetSongInfo() override { return m_gainSong; }

    // ---- Value and range
    // The value of the position; with snaps the position also moves onto the snap.
    float GetValue();
    void SetValue(float value);
    float GetPosition() const { return m_position; }
    void SetPosition(float position) { m_position = position; }
    void SetRange(float low, float high);
    float GetRangeLow() const { return m_low; }
    float GetRangeHigh() const { return m_high; }
    void SetCtrlClickValue(float value);
    // fraction 0..1 of the travel; the range becomes first snap .. last snap.
    void AddSnapValue(float fraction, float value);
    bool HasSnaps() const { return m_hasSnaps; }
    void SetContinuous(bool on) { m_continuous = on; }
    void SetClickable(bool on) { m_clickable = on; }
    void SetCtrlClickable(bool on) { m_ctrlClickable = on; }
    void SetMarkWidth(int width) { m_markWidth = width; }
    void SetFrameIndex(int index) { m_frameIndex = index; }
    void SetCenter(int h, int v);
    void SetDisabled(bool disabled);
    bool IsDisabled() const { return m_disabled; }
    float GetOpacity() const { return m_disabled ? 0.2f : 1.0f; }
    void SetCurve(int curve) { m_curve = curve; }
    void SetMIDIScale(double scale) { m_midiScale = scale; }
    void SetMIDIStepSize(float step) { m_midiStepSize = step; }
    bool IsDragging() const { return m_dragging; }
    bool IsBacklit() const { return m_backlit; }
    int GetFrameIndex() const { return m_frameIndex; }
    const char16_t* GetLabel() const { return m_label.empty() ? nullptr : m_label.c_str(); }
    // The colour the value part of the arc and the mark are drawn in now.
    uint32_t GetValueColour() const;

    // ---- Gain binding (the song is not owned)
    void SetGainSong(CSongInfo* song);
    void SetGainOffset(float db) { m_gainOffset = db; }
    void SetGainMode(bool on) { m_gainMode = on; }
    // Whether the bound song plays at its automatic gain (the arc's rest is drawn in its colour).
    bool ShowsAutoGain() const { return m_songHasAutoGain; }

    // ---- Preferences: the position stored as 10000 - 10000 x position.
    bool ReadPreference(const char16_t* key, int persist) override;
    bool WritePreference(const char16_t* key, int persist) override;

    // The image (strip of `frames` frames side by side on `background`) and the defaults of a new
    // knob; the snap list and the flags set directly stay.
    void SetImage(const SkinImageData* image, int markRadius, float markLength, int frames, uint32_t background);

    // Last value whose address went out with an application message.
    float GetSentValue() const { return m_sentValue; }

private:
    struct Snap {
        float position;
        float value;
    };

    void Init(const SkinImageData* image, int markRadius, float markLength, int frames, uint32_t background);
    float SnapPosition();
    float StepSnap(bool up);
    void SendValue(bool fromMIDI, uint32_t modifiers, bool updateFirst);
    bool SendUserIOValue(bool fromMIDI);
    void ApplyGain(bool adjust, int queueKind);
    float SongAutoGain() const;
    void DrawArcs(float angle);
    void DrawSoftMark();
    void DrawLabel();
    uint32_t ImageBackground() const;

    float m_gainReload = 1.0f;
    float m_low = -1.0f, m_high = 1.0f;
    int m_markRadius = 8;
    float m_markLength = 6.0f;
    float m_position = 0.0f;
    float m_drawnPosition = -100.0f;
    float m_ctrlClickValue = 0.5f;
    float m_ctrlClickPosition = 0.0f;
    float m_dragStartPosition = 0.0f;
    GUIPoint m_dragStart;
    int16_t m_centreV = 0, m_centreH = 0;
    int m_markWidth = 2;
    float m_sensitivity = 0.01f;
    float m_multiplier = 1.0f;
    bool m_dragging = false;
    std::unique_ptr<COffscreenBitmap> m_bitmap;
    int m_backgroundIndex = -1;
    uint32_t m_background = 0;
    CSongInfo* m_gainSong = nullptr;
    std::mutex m_snapLock;
    std::vector<Snap> m_snaps;
    bool m_hasSnaps = false;
    bool m_continuous = false;
    bool m_clickable = true;
    bool m_ctrlClickable = true;
    bool m_disabled = false;
    int m_frameIndex = 0;
    int m_frameCount = 1;
    bool m_drawArc = false, m_drawMark = false, m_twelveOClock = false;
    // selected, nonselected, backlit, disabled
    uint32_t m_colours[4] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
    int m_colourIndex[4] = {-1, -1, -1, -1};
    int m_backlitOutput = -1;
    bool m_backlit = false;
    uint32_t m_autoGainRest = 0;
    bool m_gainMode = false;
    bool m_songHasAutoGain = false;
    float m_gainOffset = 0.0f;
    double m_midiScale = 1.0;
    float m_sentValue = 0.0f;
    int m_curve = kLinear;
    std::unique_ptr<UserIO_MessageData> m_userIO;
    std::u16string m_imageName;
    std::u16string m_label;
    int m_labelWidth = -1;
    bool m_readingOutputs = false;
};
