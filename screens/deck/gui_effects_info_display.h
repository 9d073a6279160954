#pragma once
// CGUIEffectsInfoDisplay: a small text cell showing one fact about one effects unit: the current,
// next or selected effect's name, a parameter's value text, the depth in percent, the tempo source,
// the effect time, the cue state or the insert slot ("display_type"). It listens to the outputs its
// unit publishes (the unit index in the output's deck field) and flashes for 3 s when the unit's
// effect is saved. The tempo-source cell sends kEffectAutoMode when clicked.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "gui/gui_task_element.h"

#include <string>

class CGUIEffectsInfoDisplay : public CGUITaskElement, public CMessageReceiver, public CUserOutputMessageReceiver {
public:
    enum Type {
        kCue = 0,
        kSelected,
        kCurrent,
        kDeckSelect,
        kDepth,
        kModFb,
        kNext,
        kX,
        kTempoSource,
        kTime,
        kEffectP2,
    };
    static constexpr uint32_t kFlashMs = 3000;

    CGUIEffectsInfoDisplay();
    CGUIEffectsInfoDisplay(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIEffectsInfoDisplay() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void OnOutput(UserIO_MessageData* record) override;

    // The body text the cell shows now.
    std::u16string GetBodyText() const;
    bool IsFlashing() const { return m_flashing; }
    // Background and foreground of the save flash at `elapsed` ms (white-to-black and green-to-white).
    static void FlashColours(uint32_t elapsed, uint32_t* foreground, uint32_t* background);

private:
    void RegisterMessages(bool on);

    int m_unit = 0;
    int m_type = kCurrent;
    int m_font = 1, m_headerFont = 1, m_alignment = 5;
    int m_bodyHeight = 30;
    uint32_t m_text = 0xFFFFFF, m_background = 0, m_highlightColour = 0, m_header = 0xCCCCCC;
    // Colour-table indices of the colours set by name (-1: a literal colour).
    int m_textIndex = -1, m_backgroundIndex = -1, m_highlightIndex = -1;
    std::u16string m_headerText, m_headerOverride, m_valueText, m_effectName;
    bool m_hasEffectName = false;
    bool m_highlight = false;
    float m_value = 0.0f;
    bool m_manualTempo = false;
    float m_manualBPM = 0.0f;
    int m_sourceDeck = 0;
    bool m_freeMode = false;
    bool m_hasTime = false;
    int m_timeNumerator = 0, m_timeDenominator = 0;
    int m_updateId = -1, m_headerId = -1;
    bool m_flashing = false;
    uint32_t m_flashStart = 0;
    std::vector<int> m_registered;
};
