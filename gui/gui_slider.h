#pragma once
// CGUISlider: the skinned fader. A handle image moves over a background image along one axis; its
// position (0 to 1) maps to a value in a range or, with snap values, to the nearest of a list. It
// moves by dragging the handle (shift: 1/20 of the pointer's speed), by ctrl-click to preset values,
// by learned MIDI input (7-bit, 14-bit and pitch-bend scaling, the raw 14-bit 8191 giving the exact
// middle), by a published output property, or by code. It reports changes as its application message
// (a pointer to the position float as value), or, with user-input attributes, as a float user-input
// message. The pitch faders are sliders named "Velocity Slider A"/"B" and "Fine Slider A"/"B".
// Thread: main thread, except MIDIInput and MIDIStep (MIDI thread: they change the position and the
// dirty flag, and post their message unless the slider is thread safe).

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "gui/gui_midi_assignable_control.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class COffscreenBitmap;
class UserIO_MessageData;
struct SkinImageData;

class CSnapData {
public:
    CSnapData(float first, float second) : first(first), second(second) {}
    virtual ~CSnapData() = default;
    float first;
    float second;
};

class CGUISlider : public CGUIMIDIAssignableControl, public CMessageReceiver {
public:
    CGUISlider(const SkinImageData* handle, const SkinImageData* background, uint32_t backgroundColour);
    CGUISlider(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUISlider() override;

    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }
    void MoveTo(int32_t x, int32_t y) override;
    void SetSize(int32_t width, int32_t height) override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    void MIDIStep(int32_t direction, uint32_t steps) override;
    bool Receive(int message, intptr_t value, void* sender) override;
    virtual void OnOutput(UserIO_MessageData* record);

    // MIDI input of a known kind: statusNibble 0xE is pitch bend; a 14-bit message with raw 8191 is
    // the exact middle.
    void ApplyMIDIValue(float value, uint32_t modifiers, int statusNibble, bool fourteenBit, int rawValue);

    float GetValue();
    void SetValue(float value);
    // The value, rounded to a whole number, kept under a setting (written out at once).
    bool ReadPreference(const char16_t* key, int persist) override;
    bool WritePreference(const char16_t* key, int persist) override;
    // Stores both and posts kVelocitySliderRangeChange with the slider as value and sender.
    void SetRange(float low, float high);
    float GetRangeLow() const { return m_rangeLow; }
    float GetRangeHigh() const { return m_rangeHigh; }
    void SetHorizontal(bool horizontal) { m_horizontal = horizontal; }
    bool IsHorizontal() const { return m_horizontal; }
    // Position clamped to 0..1; the list stays sorted and sets the range to its first and last value.
    void AddSnapValue(float position, float value);
    void ClearSnapValues() { m_snapList.clear(); }
    void AddControlClickValue(float value, float position);
    void ClearControlClickValues() { m_ctrlClickList.clear(); }
    int GetClickCount(int side) const { return side >= 0 && side < 4 ? m_clickCounts[side] : 0; }
    void ClearClickCounts();
    // The handle's position on the moving axis, 0 to 1.
    float GetPosition() const { return m_horizontal ? m_x.load() : m_y.load(); }
    bool IsDragging() const { return m_dragging; }
    // Between a press on the slider and its release.
    bool IsPressed() const { return m_pressed; }
    // The handle's rectangle as drawn.
    CBigRect GetHandleRect() const;
    int GetTravelWidth() const { return m_travelWidth; }
    int GetTravelHeight() const { return m_travelHeight; }

private:
    class OutputReceiver : public CUserOutputMessageReceiver {
    public:
        explicit OutputReceiver(CGUISlider* owner) : m_owner(owner) {}
        void OnOutput(UserIO_MessageData* record) override { m_owner->OnOutput(record); }

    private:
        CGUISlider* m_owner;
    };

    std::atomic<float>& Axis() { return m_horizontal ? m_x : m_y; }
    void SetPosition(float position) { Axis().store(position); }
    void SnapToNearest();
    // The handle's position for a value: its place in the range, or its nearest snap value's.
    float PositionOf(float value) const;
    void ControlClickSnap();
    void ReportValue(intptr_t appValue, bool withModifiers);
    // The position a learnt control gave a user-input slider, on its user-input event (posted for the
    // main thread unless the slider is thread safe).
    void ReportMIDIPosition();
    void SendControlClickEvent();
    void RebuildBackground();
    // kUpdateColors re-reads the background colour and the images (once registered).
    void RegisterForColours();
    void PlaceHandle();
    void DrawNow();
    bool IsPitchSlider() const;
    bool IsFineSlider() const;

    float m_rangeHigh = 1.0f;
    float m_rangeLow = 0.0f;
    bool m_horizontal = false;
    std::atomic<float> m_x{0.5f};
    std::atomic<float> m_y{0.5f};
    int m_travelWidth = 0;
    int m_travelHeight = 0;
    GUIPoint m_pressPoint;
    bool m_dragging = false;
    float m_xAtPress = 0.0f;
    float m_yAtPress = 0.0f;
    float m_dragScale = 1.0f;
    std::unique_ptr<COffscreenBitmap> m_background;
    std::u16string m_backgroundName;
    // The handle's image name: the image is fetched again in the new colour profile.
    std::u16string m_handleName;
    uint32_t m_backgroundColour = 0;
    const SkinImageData* m_handleImage = nullptr;
    int m_hOffset = 0, m_vOffset = 0, m_hrOffset = 0;
    bool m_hasSnap = false;
    std::vector<CSnapData> m_snapList;
    bool m_canControlClick = false;
    std::vector<CSnapData> m_ctrlClickList;
    bool m_canClickTrack = false;
    int m_clickCounts[4] = {};
    bool m_mouseUp = false;
    bool m_pressed = false;
    int m_colourRow = -1;
    bool m_coloursRegistered = false;
    std::unique_ptr<UserIO_MessageData> m_userioMessage;
    int m_ctrlClickEvent;
    CBigRect m_restRect;
    float m_reportedPosition = 0.0f;
    OutputReceiver m_output{this};
};
