#pragma once
// CGUIInfoDisplay: the skinned text cell that shows one fact of a deck: title, artist, length, play
// time, tempo, pitch-pickup arrow, playback / grid / looping modes, auto-loop length, saved-loop slot,
// pitch range, or an output property as a number, fraction, percentage, range or on/off switch
// ("display_type"). It shows load errors of the deck's song with a warning icon, fades the
// title and artist in anti-trainspotter mode, forwards clicks and drops, and lets the shown song be
// dragged out onto another deck, a sample slot or a crate.
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "bus/userio_message_receiver.h"
#include "gui/gui_task_element.h"

#include <memory>
#include <string>
#include <vector>

class CSongInfo;
class CGUIImage;
class UserIO_MessageData;

// The texts of the cell, as the display draws them.
// Play time of `seconds`: "%02d:%04.1f" of tenths; with `sign` a value below -0.05 gets a leading "-".
std::u16string InfoTimeText(double seconds, bool sign);
// An output value as a fraction: "4", "1/4", "1" (0.75), "0".
std::u16string InfoFractionText(double value);
// value x multiplier: "+12.50" (percent) or "\u00B112" (range); "0.00" when nearly 0.
std::u16string InfoPercentText(double value);
std::u16string InfoRangeText(double value);
// The auto-loop length: "4", "1/4".
std::u16string InfoAutoLoopText(double beats);
// The saved-loop slot number shown: n (1-based cue of the loop, 0 none) when not 0, else slot + 1;
// 10 is "A".
std::u16string InfoLoopSlotText(int slot, int cueNumber);
// The tempo heard: the song's BPM x |speed|, truncated; "-" while the song's tempo is unknown (0).
std::u16string InfoBpmText(double songBpm, double speed);

class CGUIInfoDisplay : public CGUITaskElement,
                        public CMessageReceiver,
                        public CUserOutputMessageReceiver,
                        public CUserIOMessageReceiver {
public:
    enum Type {
        kSongTitle = 0,
        kArtist,
        kTime,
        kPlayTime,
        kElapsedTime,
        kRemainingTime,
        kBpm,
        kPitchNavigator,
        kMasterDeck,
        kPlaybackModeIndicator,
        kGridEditModeIndicator,
        kLoopingModeIndicator,
        kAutoLoopValue,
        kLoopSlotIndicator,
        kPitchRangeIndicator,
        kSyncIndicator,
        kUserIODisplay,
        kUserIODisplayTitle,
        kUserIODisplayFraction,
        kUserIODisplayPercent,
        kUserIODisplayRange,
        kUserIODisplayHiLoRange,
        kUserIODisplayTextSwitch,
    };
    enum LoadState { kLoadNormal = 0, kLoadMissing = 1, kLoadUnsupported = 4 };

    CGUIInfoDisplay();
    CGUIInfoDisplay(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIInfoDisplay() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    // The cell fills its place with its background before anything else.
    bool CoversBounds() override { return true; }
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    // Drags the shown song out (onto another deck, a sample slot or a crate) once the pointer has left
    // the press.
    bool MouseDrag(const GUIPoint* point) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop*, const GUIPoint*) override {}
    void DragWithin(CGUIDragonDrop*, const GUIPoint*) override {}
    void DragLeave(CGUIDragonDrop*, const GUIPoint*) override {}
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    void OnOutput(UserIO_MessageData* record) override;
    bool Handle(int event, UserIO_MessageData* record) override;
    CSongInfo* GetSongInfo() override { return m_song; }

    void SetSong(CSongInfo* song);
    CSongInfo* GetSong() const { return m_song; }
    void SetTextAlignment(int flags) { m_alignment = flags; }
    void SetBackgroundColor(uint32_t colour);
    uint32_t GetBackgroundColor() const { return m_background; }
    void SetIcon(CGUIImage* icon);
    CGUIImage* GetIcon() const { return m_icon; }
    void SetAutoLoopValue(double beats);
    int GetType() const { return m_type; }
    // The pitch navigator's arrow as last taken by Update: -1 up, 1 down, 0 none.
    int GetPitchDirection() const { return m_pitchDirection; }
    int GetLoadState() const { return m_loadState; }
    bool IsStealthMode() const { return m_stealth; }

    // The texts the cell shows now, top to bottom (the header first when it has one); what Draw paints.
    std::vector<std::u16string> GetTexts();

private:
    void Init();
    void RegisterMessages(bool on);
    void ApplyColours();
    double PlayPositionSamples();
    // A play time display at position p (samples): the seconds shown, and whether they count down.
    double ShownSeconds(double p, bool* remaining);
    // What of the time at p the texts show: they differ only where this does.
    int64_t ShownTimeKey(double p);
    bool IsOwnDeckMessage(intptr_t value, void* sender);
    void DrawWords(const CBigRect& text, const char16_t* header, int headerFlags, const char16_t* first,
                   const char16_t* second, bool firstLit);
    // Whether the beat-grid editor edits this display's deck.
    bool IsGridEditDeck();
    void DrawPitchArrow(int direction);
    void SendClick(int value);

    int m_type = kSongTitle;
    CSongInfo* m_song = nullptr;
    int m_loadState = kLoadNormal;
    std::u16string m_unsupportedMessage, m_unsupportedDetail;
    bool m_hasUnsupportedMessage = false;
    uint32_t m_text = 0xCCCCCC, m_background = 0, m_text2 = 0xFFFFFF, m_background2 = 0;
    int m_textIndex = -1, m_backgroundIndex = -1, m_text2Index = -1, m_background2Index = -1;
    uint32_t m_currentText = 0xCCCCCC, m_currentBackground = 0;
    int m_currentTextIndex = -1, m_currentBackgroundIndex = -1;
    bool m_useSecond = false;
    std::vector<uint32_t> m_gradient;
    std::vector<int> m_gradientStops;
    int m_gradientIndex = -1;
    int m_font = 5;
    int m_alignment = 1;
    bool m_headerVisible = true;
    std::u16string m_header, m_activeHeader;
    bool m_bottomLine = false;
    bool m_displaySelected = false;
    int m_minHeight = 32;
    double m_output = 0.0, m_secondOutput = 0.0, m_multiplier = 1.0;
    bool m_active = false;
    int m_multiplierId = -1, m_secondId = -1, m_useBackground2Id = -1, m_activeId = -1, m_backgroundEvent = -1;
    UserIO_MessageData* m_clickMessage = nullptr;
    bool m_relay = false, m_toggle = false;
    double m_autoLoop = 1.0;
    int m_pitchDirection = 0;  // as last drawn
    bool m_stealth = false;
    bool m_stealthRegistered = false;
    uint32_t m_lastChange = 0;
    GUIPoint m_pressPoint{};
    bool m_blink = true;
    uint32_t m_lastBlink = 0;
    double m_lastPosition = 0.0;
    std::vector<std::u16string> m_drawnTexts;  // the texts of the last Draw
    // A play time's shown tenths, sign and direction, of the texts last made and of those last drawn
    // (-1: not a play time).
    int64_t m_textsTimeKey = -1, m_drawnTimeKey = -1;
    bool m_gridVisible = true;
    std::unique_ptr<CGUIImage> m_warning;
    CGUIImage* m_icon = nullptr;
};
