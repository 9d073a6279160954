#pragma once
// The application object's computer keyboard (scratch_keys.cpp): prompts of the exit, backup and
// firmware screens, the beat-grid edit keys, the deck shortcuts, the sample player, tap tempo,
// recording, the function keys, the fall-back to the focused widget, key releases and typed characters.
// Thread: main.

#include "app/scratch_part.h"

class CScratchKeys : public CScratchPart {
public:
    // `exiting` and `modal` are the owner's exit flag and modal element.
    CScratchKeys(CScratch& app, bool& exiting, CGUIElement*& modal);

    // Key down and auto-repeat. Returns: true when the key was used.
    bool HandleShortcutKey(int keyCode, int modifiers, bool repeat);
    // The typed character of a key HandleShortcutKey did not use.
    void HandleCharacter(char16_t character, int modifiers);
    bool HandleKeyUp(int keyCode, int modifiers);
    bool SendKeyToFocus(int key, int modifiers);
    bool SendKeyUpToFocus(int key, int modifiers);

private:
    bool HandleGridEditKey(int deck, int key, int modifiers, bool repeat);
    void MoveGridEditDeck(int deckCount, int steps);
    bool HandleMainTable(int key, int modifiers, bool repeat, bool focusTypes);
    bool HandleFallbackKey(int key, int modifiers, bool focusTypes);
    void HandleFunctionKey(int key, int modifiers);
    // The modal element, else the focused widget while it is shown; null when neither.
    CGUIElement* KeyTarget();
    bool FocusTakesTyping();
    void RebuildFocusIfNeeded();
    bool CueKeyRuleMet(int modifiers);
    // "Cue Keys Use Shift Button" is on (or missing).
    bool CueKeysUseShift();
    bool SamplePlayerTakesKeys();
    bool DeckKeysAllowed(int deck);

    bool& m_exiting;
    CGUIElement*& m_modal;
    // The deck the next locate key turns to (0 to 3).
    int m_locateRotation = 0;
};
