#pragma once
// CGUIRecordingManager ("Recording Manager"): the recording panel, a row of controls with which the
// user records the mix to a file and saves it. The panel makes its widgets itself, holds them as its
// children in its own order and registers each under its name (so code finds them); the layout
// document places only the panel, by its id. It drives the mix recorder: the record button starts
// and stops it, the time display shows the recorded time, two meters the recorded level, the source
// menu (its items follow the connected controller; the computer alone records the mix) and the
// setup's "Record Format" and "Record Bit Depth" menus choose what is recorded, and SAVE (or Return
// in the name box) saves the recording under the typed name or the next free default name.
// Thread: main thread only.

#include "gui/gui_flow_containers.h"

class CGUIButton;
class CGUIDisplayTime;
class CGUIEditBox;
class CGUIIndicator;
class CGUILevelMeter;
class CGUIMessageBox;
class CGUIPopupMenu;
class CRecordingManager;

class CGUIRecordingManager : public CGUIHorizontalFlowContainer {
public:
    // `registerElement` (may be null) registers each made widget under its name.
    explicit CGUIRecordingManager(void (*registerElement)(CGUIElement* element));
    ~CGUIRecordingManager() override;
    CGUIRecordingManager(const CGUIRecordingManager&) = delete;
    CGUIRecordingManager& operator=(const CGUIRecordingManager&) = delete;

    // Not owned; null unbinds (every recorder step is then skipped). A take the recorder holds unsaved
    // (one an earlier run left) lights the take lamp's "unsaved" state, so SAVE offers it.
    void SetRecorder(CRecordingManager* recorder);
    CRecordingManager* GetRecorder() const { return m_recorder; }

    // The source menu's items for the connected controller, then the ticked source is applied.
    void BuildRecordSourceMenu();
    // The ticked source (with the chosen bit depth) goes to the recorder and into the source box.
    void ApplyRecordSource();
    // Starts a take, or stops the one recording. `clickedHere`: the panel's record button asked (a
    // stopped take then hands the keyboard to the name box).
    void ToggleRecording(bool clickedHere);
    // A deck's song changed (kChangedSongDeck): its meter ("Recording Meter A" for deck 0, "B" for the
    // others) is shown while the deck is empty and the computer's own output is not running, else
    // hidden; a change is announced with kDisplayRecordingMeterA or B (1 shown, 0 hidden).
    void FollowDeckSong(int deck);
    // Saves under the name box's text, else the recorder's next default name. Returns: the saved
    // path; empty when nothing was saved.
    std::u16string SaveRecording();

    // The name box's width when it has room: taken at creation; the layout's start-up may take it again
    // once the panel is placed.
    void RememberFileNameBoxWidth();
    // Narrows the name box so that the panel's widgets end 4 pixels before the "Video Button" (or, without
    // one, the right edge of the row holding the panel), and gives it its remembered width back once
    // there is room again. Runs on every update.
    void FitFileNameBox();
    int GetFileNameBoxFullWidth() const { return m_nameBoxFullWidth; }

    bool OnMessage(int32_t id, intptr_t value, void* sender) override;
    void FocusMoved(CGUIElement* newFocus) override;
    void Update() override;
    void SetFocus(bool on) override;
    bool HasFocus() override { return m_focus; }
    // The panel takes typing only through its name box: while it merely holds the focus (a take
    // started), the keys stay the decks'.
    bool WantsFocus() override;

    int GetBitDepthCode() const { return m_bitDepthCode; }
    CGUIButton* GetRecordButton() const { return m_recordButton; }
    CGUIButton* GetSaveButton() const { return m_saveButton; }
    CGUIIndicator* GetTakeLamp() const { return m_takeLamp; }
    CGUIEditBox* GetNameBox() const { return m_nameBox; }
    CGUIPopupMenu* GetSourceMenu() const { return m_sourceMenu; }
    CGUIMessageBox* GetSourceBox() const { return m_sourceBox; }
    CGUIDisplayTime* GetTimeDisplay() const { return m_time; }
    CGUILevelMeter* GetMeter(int index) const { return m_meters[index ? 1 : 0]; }

private:
    CRecordingManager* m_recorder = nullptr;
    bool m_focus = false;
    bool m_nameBoxLeaving = false;  // while a click elsewhere is told to the name box
    int m_bitDepthCode = 1;         // 1: 16-bit, 2: 24-bit
    int m_nameBoxFullWidth = 0;
    CGUIElement* m_sourceImage = nullptr;
    CGUIMessageBox* m_sourceBox = nullptr;
    CGUIPopupMenu* m_sourceMenu = nullptr;
    CGUIDisplayTime* m_time = nullptr;
    CGUIButton* m_saveButton = nullptr;
    CGUIIndicator* m_takeLamp = nullptr;
    CGUIEditBox* m_nameBox = nullptr;
    CGUIButton* m_recordButton = nullptr;
    CGUILevelMeter* m_meters[2] = {};
};
