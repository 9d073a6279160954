#pragma once
// The application object's core messages (scratch_messages.cpp): devices and firmware, loops and deck
// songs, auto play at the end of a track, the exit sequence, screens and window, analytics; and the
// shell's callbacks that some of them call.
// Thread: main.

#include "app/scratch.h"
#include "app/scratch_part.h"

class CScratchMessages : public CScratchPart {
public:
    using Callback = CScratch::Callback;
    using RateCallback = CScratch::RateCallback;

    // The owner's exit, link and full-screen flags.
    CScratchMessages(CScratch& app, bool& exiting, bool& linkActive, bool& fullScreen);

    // Answers whether it knew the message and leaves the handler's result in *result.
    bool ReceiveCoreMessage(int message, intptr_t value, void* sender, bool* result);

    void SetExitCallback(Callback function, intptr_t argument);
    void SetQuitCallback(Callback function, intptr_t argument);
    void SetWindowModeCallback(Callback function, intptr_t argument);
    void SetMinimiseCallback(Callback function, intptr_t argument);
    // Stores the callback and sends kRefreshRateSlider at once.
    void SetRefreshRateCallback(RateCallback function, intptr_t argument);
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
    bool OnSongCrossedFinishLine(int deck, void* sender);
    void RunExitSequence();

    bool& m_exiting;
    bool& m_linkActive;
    bool& m_fullScreen;
    Callback m_exitCallback = nullptr;
    intptr_t m_exitArgument = 0;
    Callback m_quitCallback = nullptr;
    intptr_t m_quitArgument = 0;
    Callback m_windowModeCallback = nullptr;
    intptr_t m_windowModeArgument = 0;
    Callback m_minimiseCallback = nullptr;
    intptr_t m_minimiseArgument = 0;
    RateCallback m_refreshRateCallback = nullptr;
    intptr_t m_refreshRateArgument = 0;
    bool m_quit = false;
    // The exit sequence has run (it runs once).
    bool m_exitStarted = false;
};
