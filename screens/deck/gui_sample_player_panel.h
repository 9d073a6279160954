#pragma once
// The sample player panel: the on-screen face of the four sample slots.
//
// CGUISamplePlayerManager: a controller that owns no widget. It finds the panel's widgets by name in
// the layout ("Sample Player Play 1" .. "Sample Player Play 4" and so on; N = slot + 1), turns their
// messages into operations on the sample player, and refreshes every widget from the player on its
// own task while "SamplePlayer Window" is shown. A widget belongs to slot N - 1 when it is the
// registered widget of one of the slot names of N; a message from any other widget never reaches a
// slot.
//
// CGUISamplePlayerTarget: a vertical flow container holding one slot's widgets; tracks dropped on it
// load into its slot ("deck_id") and the following slots, files dropped from the desktop likewise when
// the library knows them.
//
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "deck/deck_component.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_task_element.h"

#include <cstdint>
#include <string>

class CGUIButton;
class CGUIImage;
class CSamplePlayerManager;

class CGUISamplePlayerManager : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr uint32_t kPlayingBackground = 0x662200;  // RGB 102, 34, 0
    static constexpr uint32_t kStoppedBackground = 0x000000;
    // The pitch slider's value 0.5 is the song's own speed; its ends are this much slower or faster.
    static constexpr double kPitchRange = 0.08;

    // `player`: the sample player (null: the process's one, looked up at each use).
    explicit CGUISamplePlayerManager(CSamplePlayerManager* player = nullptr);
    ~CGUISamplePlayerManager() override;
    CGUISamplePlayerManager(const CGUISamplePlayerManager&) = delete;
    CGUISamplePlayerManager& operator=(const CGUISamplePlayerManager&) = delete;

    bool Receive(int message, intptr_t value, void* sender) override;
    // 1 while the first-run set-up is pending or the panel is shown, else -1 (the task idles).
    float GetPriority(uint32_t now) override;
    void Run() override;
    void Draw() override { SetDirty(false); }
    // Refreshes every widget from the sample player.
    void Update() override;
    // "SamplePlayer Window" exists and is attached.
    bool IsAttached() override;
    // Accepted when the point lies left of the right edge of any slot area; loads nothing.
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;

    void Initialise();
    void ChooseMasterStripLayout();
    void UpdateModeButtons();
    bool IsPitchRowSplit() const { return m_pitchSplit; }
    bool IsPlayFromRowSplit() const { return m_playFromSplit; }
    bool IsSetUpPending() const { return m_setUpPending; }

    // The slot (0..3) whose widget `sender` is, or -1.
    int SlotOf(const void* sender) const;
    // The play-from name of a slot: "cue 1".."cue 5", "loop n", "start".
    static std::u16string PlayFromName(int cue, int loop);
    // The split test of a row: split while the slot is narrower than the row (plus `margin` once
    // split, so a width near the edge does not flip it back and forth).
    static bool SplitRow(bool split, int slotWidth, int rowWidth, int margin);

private:
    CSamplePlayerManager* Player() const;
    CGUIElement* Find(const char16_t* name) const;
    CGUIElement* FindSlot(const char16_t* base, int slot) const;
    CGUIButton* SlotButton(const char16_t* base, int slot) const;
    void SetLit(CGUIButton* button, bool on);
    void ApplyMasterGain(float value);
    void UpdateSplit(bool pitch);
    void UpdateSlot(int slot);
    bool HandleSlotMessage(int message, intptr_t value, void* sender, int slot);

    CSamplePlayerManager* m_player;
    bool m_setUpPending = true;
    bool m_pitchSplit = false;
    bool m_playFromSplit = true;
    int m_slotCount;
};

class CGUISamplePlayerTarget : public CGUIVerticalFlowContainer, public CDeckComponent {
public:
    CGUISamplePlayerTarget();
    CGUISamplePlayerTarget(int count, const char16_t* const* names, const char16_t* const* values);

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop*, const GUIPoint*) override {}
    void DragWithin(CGUIDragonDrop*, const GUIPoint*) override {}
    void DragLeave(CGUIDragonDrop*, const GUIPoint*) override {}
    CGUIElement* DropTargetAt(CGUIDragonDrop* drag, const GUIPoint* point) override;

    // `player`: the sample player the drops load into (null: the process's one).
    void SetPlayer(CSamplePlayerManager* player) { m_player = player; }

private:
    CSamplePlayerManager* m_player = nullptr;
};
