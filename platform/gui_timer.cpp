#include "platform/gui_timer.h"

#include "platform/window.h"

#include <SDL.h>

#include <cmath>

namespace platform {

namespace {

double NowUs() { return double(SDL_GetPerformanceCounter()) * 1e6 / double(SDL_GetPerformanceFrequency()); }

}  // namespace

PlatformRepeatingTimer::~PlatformRepeatingTimer() { Stop(); }

void PlatformRepeatingTimer::Post()
{
    if (m_pending.load(std::memory_order_acquire) >= kMaxQueued)
        return;
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (!PlatformPushUserEvent(m_code, 0))
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
}

void PlatformRepeatingTimer::Acknowledge()
{
    int pending = m_pending.load(std::memory_order_acquire);
    while (pending > 0 && !m_pending.compare_exchange_weak(pending, pending - 1, std::memory_order_acq_rel)) {
    }
}

bool PlatformRepeatingTimer::Start(double intervalSeconds)
{
    if (!(intervalSeconds > 0)) {
        Stop();
        return false;
    }
    // A running timer is replaced; the timer subsystem (and its thread) stays up.
    if (m_id != 0) {
        SDL_RemoveTimer(m_id);  // waits for a callback that is running
        m_id = 0;
    } else if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
        return false;
    }
    m_intervalUs = intervalSeconds * 1e6;
    m_dueUs = NowUs() + m_intervalUs;
    const Uint32 first = Uint32(std::max(1.0, std::floor(m_intervalUs / 1000.0)));
    m_id = SDL_AddTimer(first, &PlatformRepeatingTimer::OnTimer, this);
    if (m_id == 0) {
        SDL_QuitSubSystem(SDL_INIT_TIMER);
        return false;
    }
    Post();  // the first event at once
    return true;
}

void PlatformRepeatingTimer::Stop()
{
    if (m_id != 0) {
        SDL_RemoveTimer(m_id);  // waits for a callback that is running
        m_id = 0;
        SDL_QuitSubSystem(SDL_INIT_TIMER);
    }
}

uint32_t PlatformRepeatingTimer::OnTimer(uint32_t, void* argument)
{
    auto* self = static_cast<PlatformRepeatingTimer*>(argument);
    double now = NowUs();
    if (now + 500.0 >= self->m_dueUs) {
        self->Post();
        self->m_dueUs += self->m_intervalUs;
        if (self->m_dueUs < now)  // fell behind: start counting again from now
            self->m_dueUs = now + self->m_intervalUs;
    }
    const double waitMs = (self->m_dueUs - now) / 1000.0;
    return Uint32(std::max(1.0, std::round(waitMs)));
}

}  // namespace platform
