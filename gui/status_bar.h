#pragma once
// CStatusBarManager: the short notices of the "Task Status Bar" line. Any thread posts a notice
// (SetStatusBarText through the application hooks, or AddMessage); the manager shows the queued
// notices one after another for their display time, lets an urgent notice cut in at once, and fades
// the text towards the background colour during the last second. It runs as a main-thread task while
// it has something to show.
// Thread: AddMessage from any thread (under the manager's lock); Run, Receive and construction on the
// main thread.

#include "bus/message_dispatcher.h"
#include "foundation/task.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class CGUIProgressBarWithText;

struct CStatusBarMessage {
    uint32_t minimumMs = 0;
    uint32_t displayMs = 0;
    int32_t elapsed = 0;
    std::u16string text;
};

class CStatusBarManager : public CTask, public CMessageReceiver {
public:
    // Looks up "Task Status Bar" through the layout manager when `widget` is null; clears its text,
    // gives it the skin's text colour, registers for kUpdateColors and starts the task.
    explicit CStatusBarManager(CGUIProgressBarWithText* widget = nullptr);
    ~CStatusBarManager() override;

    // A null or empty text ends the notice being shown (it fades out, or the next waiting one follows).
    // A text equal to the last waiting notice is not queued again.
    void AddMessage(const char16_t* text, bool urgent, uint32_t minimumMs, uint32_t displayMs);
    // The widget is going away (the layout is taken down): nothing is shown from now on.
    void ForgetWidget();
    float GetPriority(uint32_t now) override;
    void Run() override;
    bool Receive(int message, intptr_t value, void* sender) override;

    static constexpr uint32_t kFadeMs = 1000;
    // Notices that wait at most; a new one beyond them drops the oldest.
    static constexpr size_t kMaxWaiting = 16;
    // For tests: the colour the text has now, and how many notices wait.
    uint32_t GetTextColour() const { return m_textColour; }
    int GetWaitingCount();

private:
    void StopFade();
    void ShowText(const char16_t* text);

    std::mutex m_lock;
    std::deque<std::unique_ptr<CStatusBarMessage>> m_queue;
    std::unique_ptr<CStatusBarMessage> m_normal;
    std::unique_ptr<CStatusBarMessage> m_urgent;
    CGUIProgressBarWithText* m_widget = nullptr;
    uint32_t m_fadeStart = 0;
    bool m_fading = false;
    uint32_t m_textColour = 0;
    uint32_t m_backgroundColour = 0;
    uint32_t m_lastRun = 0;
    bool m_ranBefore = false;
};

extern CStatusBarManager* gStatusBarManager;
