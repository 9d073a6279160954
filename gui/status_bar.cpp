/*
 * Shows short notices one at a time on a text widget and fades the last one out. AddMessage puts a
 * normal notice in the queue or an urgent one straight on screen; Run then ages the notice shown,
 * retires it, takes the next from the queue and sets the colour. An urgent notice takes precedence
 * over a normal one. The queue, both notices and the fade flag are shared between threads under
 * m_lock.
 */
#include "gui/status_bar.h"

#include "bus/app_message_ids.h"
#include "foundation/clock.h"
#include "gui/color_manager.h"
#include "gui/gui_progress_bar.h"
#include "gui/layout_manager.h"

#include <algorithm>

CStatusBarManager* gStatusBarManager = nullptr;

namespace {

// An unknown name gives black, and the mask drops the top byte.
uint32_t NamedColour(const char16_t* name)
{
    const int index = CColorManager::FindColor(name);
    return index < 0 ? 0 : CColorManager::GetColor(index) & 0xFFFFFF;
}

// The colour `fraction` of the way from `from` to `to`, channel by channel.
uint32_t Mix(uint32_t from, uint32_t to, float fraction)
{
    // Adding 0.5 rounds to the nearest value: halfway from 0 to 255 gives 128. The fraction must
    // stay within 0 to 1, or a channel would spill into its neighbour.
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const float a = float((from >> shift) & 0xFF);
        const float b = float((to >> shift) & 0xFF);
        out |= uint32_t(a + (b - a) * fraction + 0.5f) << shift;
    }
    return out;
}

}  // namespace

CStatusBarManager::CStatusBarManager(CGUIProgressBarWithText* widget) : m_widget(widget)
{
    // The cast gives null when the element is of another type; Run then returns at once.
    if (!m_widget && gLayoutManager)
        m_widget = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    m_textColour = NamedColour(u"kRGBUnselectedText");
    m_backgroundColour = NamedColour(u"kRGBBackground");
    if (m_widget) {
        m_widget->SetMessage(nullptr);
        m_widget->SetTextColor(m_textColour);
    }
    RegisterForAppMessage(kUpdateColors, this);
    Start();
}

CStatusBarManager::~CStatusBarManager()
{
    Stop(false);
    // The dispatcher may already be gone at shutdown, and then there is nothing to unregister
    // from.
    if (gMessageDispatcher)
        UnregisterFromAppMessage(kUpdateColors, this);
    if (gStatusBarManager == this)
        gStatusBarManager = nullptr;
}

void CStatusBarManager::StopFade()
{
    m_fading = false;
    m_fadeStart = 0;
    if (m_widget)
        m_widget->SetTextColor(m_textColour);
}

void CStatusBarManager::ShowText(const char16_t* text)
{
    if (m_widget)
        m_widget->ShowNotice(text && *text ? text : nullptr);
}

void CStatusBarManager::AddMessage(const char16_t* text, bool urgent, uint32_t minimumMs, uint32_t displayMs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (text && *text) {
        if (!urgent) {
            // The same notice again (a button pressed over and over) joins the one that waits last: a
            // notice per press would pile up without end.
            if (!m_queue.empty() && m_queue.back()->text == text)
                return;
            // Notices that would wait longer than anyone reads them: the oldest makes room.
            if (m_queue.size() >= kMaxWaiting)
                m_queue.pop_front();
        }
        auto notice = std::make_unique<CStatusBarMessage>();
        notice->minimumMs = minimumMs;
        notice->displayMs = displayMs;
        notice->text = text;
        if (!urgent) {
            m_queue.push_back(std::move(notice));
            return;
        }
        m_urgent = std::move(notice);
        // The colour is the main thread's to change: another thread only sets the text, and the next
        // pass of the task stops the fade.
        if (IsGUIThread())
            StopFade();
        else
            m_fading = false;
        ShowText(m_urgent->text.c_str());
        return;
    }
    // With nothing waiting, the notice's age jumps to one second before its end, so Run starts the
    // fade on its next pass: a display time of 5000 sets 4000. A fade already running is left to
    // finish.
    if (m_queue.empty()) {
        if (!m_fading) {
            CStatusBarMessage* shown = m_urgent ? m_urgent.get() : m_normal.get();
            if (shown)
                shown->elapsed = int32_t(shown->displayMs) - int32_t(kFadeMs);
        }
    } else {
        // With notices waiting, both shown ones are dropped, and the next pass of Run takes the
        // first from the queue without waiting for a minimum time.
        m_urgent.reset();
        m_normal.reset();
    }
}

void CStatusBarManager::ForgetWidget()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_widget = nullptr;
}

float CStatusBarManager::GetPriority(uint32_t)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The fade flag counts too: after a faded notice has expired, one more pass is needed to
    // restore the text colour.
    return (m_urgent || m_normal || !m_queue.empty() || m_fading) ? 1.0f : 0.0f;
}

int CStatusBarManager::GetWaitingCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_queue.size());
}

void CStatusBarManager::Run()
{
    if (!m_widget)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t now = GetMilliseconds();
    // The first pass has no earlier time to measure from, so it adds nothing to the notice's age.
    const uint32_t step = m_ranBefore ? MillisecondsBetween(m_lastRun, now) : 0;
    m_ranBefore = true;
    m_lastRun = now;

    CStatusBarMessage* shown = m_urgent ? m_urgent.get() : m_normal.get();
    if (shown) {
        shown->elapsed += int32_t(step);
        if (shown->elapsed < int32_t(shown->displayMs)) {
            const int32_t left = int32_t(shown->displayMs) - shown->elapsed;
            // A fade starts only when no other notice waits and the display time exceeds the fade:
            // with 3000 it begins once the age reaches 2000.
            if (m_queue.empty() && shown->displayMs > kFadeMs && left <= int32_t(kFadeMs) && !m_fading) {
                m_fading = true;
                m_fadeStart = now;
            }
        } else {
            ShowText(nullptr);
            (m_urgent ? m_urgent : m_normal).reset();
        }
    } else if (m_fading || m_widget->GetTextColor() != m_textColour) {
        StopFade();
    }

    // Waiting notices stay queued while an urgent one shows: taken then, they would be replaced
    // unseen.
    shown = m_urgent ? m_urgent.get() : m_normal.get();
    // A waiting notice may replace the shown one once its minimum time has passed, well before its
    // display time ends: with 1000 and 5000, just after 1000.
    if (!m_queue.empty() && !m_urgent && (!shown || shown->elapsed > int32_t(shown->minimumMs))) {
        m_normal = std::move(m_queue.front());
        m_queue.pop_front();
        StopFade();
        if (!m_urgent)
            ShowText(m_normal->text.c_str());
    }

    if (m_fading) {
        // The fraction follows the clock, not the number of passes: 250 ms into the fade it is
        // 0.25. It is capped at 1 for late passes.
        const float fraction = std::min(1.0f, float(MillisecondsBetween(m_fadeStart, now)) / float(kFadeMs));
        m_widget->SetTextColor(Mix(m_textColour, m_backgroundColour, fraction));
    } else if (m_widget->GetTextColor() != m_textColour) {
        // Restores the full colour after an urgent notice from another thread has cleared only the
        // fade flag.
        m_widget->SetTextColor(m_textColour);
    }
}

bool CStatusBarManager::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    // Both ends of the fade are read again, so a fade in progress continues with the new colours
    // on the next pass.
    m_textColour = NamedColour(u"kRGBUnselectedText");
    m_backgroundColour = NamedColour(u"kRGBBackground");
    if (m_widget)
        m_widget->SetTextColor(m_textColour);
    return true;
}
