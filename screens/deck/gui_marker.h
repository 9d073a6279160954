#pragma once
// CGUIMarker: one row of a deck's cue point panel, standing for the cue with a fixed index ("number",
// 0-based) on the deck's song: the cue number, a cue button, a colour swatch, the cue's time and an
// add/delete button. Five rows show at a time; the page is the output kCuePointOffset. The buttons
// send (and show as their lamps) the user-input events kCuePointOffline and kCuePointDeleteOffline
// with the cue index as property; the row itself only edits the cue's colour.
// Thread: main thread only.

#include "deck/deck_component.h"
#include "gui/gui_flow_containers.h"

#include <memory>
#include <string>

class CGUIButton;
class CGUIColorPicker;
class CGUIDisplayDigits;
class CGUIDisplayTime;
class CSongInfo;

// Whether row `number` shows on the page that starts at `offset`.
inline bool CueRowVisible(int number, int offset) { return offset <= number && number < offset + 5; }

class CGUIMarker : public CGUIHorizontalFlowContainer, public CDeckComponent {
public:
    // The colour picker's swatches, 3 columns by 6 rows.
    static const uint32_t kSwatches[18];

    CGUIMarker();
    CGUIMarker(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIMarker() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    // A change marks the row itself, not only its cells: the frame then draws the row whole (Draw),
    // which refreshes the time and the add/delete state and fills the swatch over its button. Drawn
    // cell by cell, the swatch would show the bare button.
    void SetDirty(bool dirty) override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    // A quick second click is a click like the first.
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool HitTest(const GUIPoint* point) override { return TakesUpSpace() && m_bounds.Contains(*point); }
    CGUIElement* ElementAt(const GUIPoint* point) override { return ChildAt(point); }
    // A press on the row goes to the row, which hands it to the cell under it: the swatch opens the
    // colour picker only through the row (on its own it is a disabled button).
    CGUIElement* ChildElementAt(const GUIPoint* point) override { return this; }
    bool OnMessage(int32_t id, intptr_t value, void* sender) override;
    void OnOutput(UserIO_MessageData* record) override;

    int GetNumber() const { return m_number; }
    // The colour picker the swatch opens (null before the row is built).
    CGUIColorPicker* GetColourPicker() const { return m_picker.get(); }
    // What the colour picker does when a swatch is chosen: the cue (when set) takes the colour, the
    // song's markers are queued to be written, and kSongMarkerChanged goes out. Returns: whether the
    // cue was set.
    bool PickColour(uint32_t colour);
    // The colour the swatch shows and the time text (empty while the cue is unset).
    uint32_t GetSwatchColour();
    std::u16string GetTimeText();

private:
    void Build();
    void WireButtons();
    CSongInfo* Song();

    int m_number = 0;
    std::u16string m_numberText = u"0";
    CGUIDisplayDigits* m_numberCell = nullptr;
    CGUIButton* m_cueButton = nullptr;
    CGUIButton* m_swatch = nullptr;
    CGUIDisplayTime* m_timeCell = nullptr;
    CGUIButton* m_addDelete = nullptr;
    CGUIElement* m_pressed = nullptr;
    uint32_t m_emptyColour = 0;
    bool m_layoutPending = false;
    bool m_registered = false;
    // Opened by a click on the swatch of a set cue; its pick comes back as kSongMarkerChanged.
    std::unique_ptr<CGUIColorPicker> m_picker;
};
