#pragma once
// The application object's core messages (scratch_messages.cpp): devices and firmware, loops and deck
// songs, auto play at the end of a track, the exit sequence, screens and window, analytics.
// Thread: main.

#include "app/scratch_part.h"

class CScratchMessages : public CScratchPart {
public:
    // The owner's exit, link and full-screen flags.
    CScratchMessages(CScratch& app, bool& exiting, bool& linkActive, bool& fullScreen);

    // Answers whether it knew the message and leaves the handler's result in *result.
    bool ReceiveCoreMessage(int message, intptr_t value, void* sender, bool* result);

    bool IsQuitting() const { return m_quit; }

private:
    // One handler per section, each answering like ReceiveCoreMessage.
    bool ReceiveDeviceMessage(int message, intptr_t value, void* sender,
                              bool* result);  // device, firmware and controller link
    bool ReceiveDeckSongMessage(int message, intptr_t value, void* sender,
                                bool* result);  // loops, deck songs and the end of a track
    bool ReceiveExitMessage(int message, intptr_t value, void* sender, bool* result);       // exit and backup
    bool ReceiveScreenMessage(int message, intptr_t value, void* sender, bool* result);     // screens, window and focus
    bool ReceiveAnalyticsMessage(int message, intptr_t value, void* sender, bool* result);  // analytics and updates
    void OnChangedSongDeck(int deck);
    // The AUTO lamps of decks A and B show whether each deck's auto play is on; AUTO PLAY is lit
    // while both are.
    void ShowAutoPlayLamps();
    bool OnSongCrossedFinishLine(int deck, void* sender);
    void RunExitSequence();

    bool& m_exiting;
    bool& m_linkActive;
    bool& m_fullScreen;
    bool m_quit = false;
    // The exit sequence has run (it runs once).
    bool m_exitStarted = false;
};
