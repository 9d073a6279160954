#pragma once
// CGUIAutoLoopManager: the logic behind the auto-loop section of a deck panel: eleven loop-length
// buttons (1/32 to 32 beats) of which five are shown and can be shifted, the auto-loop on/off button,
// halve and double, the length select knob, the save-loop and loop-roll buttons. It owns none of them:
// they are layout widgets found by name (" A" or " B" after the base name) each time they are needed.
// It turns their messages into calls on the deck's auto-loop manager and decoder and keeps the
// buttons' lit, disabled and shown states in step with the deck. Decks C and D have no widgets.
// Thread: main thread only.

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_task_element.h"

#include <vector>

class CGUIButton;

class CGUIAutoLoopManager : public CDeckComponent, public CMessageReceiver, public CGUITaskElement {
public:
    static constexpr int kLengths = 11;
    static constexpr int kPressFlag = 0x2000;
    static constexpr uint32_t kAssignedOutline = 0xCC0502;

    explicit CGUIAutoLoopManager(int deckIndex, CVirtualPlayerManager* manager = nullptr);
    ~CGUIAutoLoopManager() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    // Refreshes the knob highlight.
    void Run() override;
    float GetUrgency(uint32_t now) override;

    void SetButtonOffset(int requested);
    int GetButtonOffset() const { return m_offset; }
    void ShowButtonRow(bool down);
    void ScrollToCurrentLength();
    void UpdatePanel();
    void SetAllDisabled(bool disabled);
    void PressLengthButton(int id, intptr_t value);
    void UpdateKnobHighlight();
    bool IsHighlightDrawn() const { return m_highlightDrawn; }

    // Beats of length index i: 2^i / 32.
    static double LengthOf(int index);
    // The index of a length (within 0.001 beats), -1 for none.
    static int IndexOf(double beats);

private:
    // The widget `base` + " A" / " B"; null for decks other than 0 and 1 or a missing widget.
    CGUIElement* Find(const char16_t* base) const;
    CGUIButton* FindButton(const char16_t* base) const;
    CGUIButton* LengthButton(int index) const;
    int FirstLengthId() const { return m_deckIndex == 0 ? 949 : 980; }
    void SelectByKnob(double value);
    // The value indicator shows `beats`.
    void ShowLength(double beats) const;
    void Outline(CGUIElement* element, uint32_t colour);
    std::vector<int> Registered() const;

    int m_offset = 2;
    bool m_highlightDrawn = false;
};
