#include "gui/status_clock.h"

#include "foundation/date_text.h"
#include "gui/gui_widgets.h"

#include <string>

namespace {

// Whether the short time text changes within a minute: two times one second apart in one minute.
int TextPeriod()
{
    const int minute = GetUnixTime() / 60 * 60;
    const CWideString a = FormatShortTime(minute), b = FormatShortTime(minute + 1);
    return std::u16string(a.GetString()) == std::u16string(b.GetString()) ? 60 : 1;
}

}  // namespace

CStatusClock::CStatusClock(CGUIMessageBox* box) : m_box(box), m_period(TextPeriod()) {}

CStatusClock::~CStatusClock() { Stop(false); }

void CStatusClock::Show(int unixTime)
{
    if (m_box) {
        const std::u16string text = FormatShortTime(unixTime).GetString();
        if (text != m_box->GetMessage())
            m_box->SetMessage(text.c_str());
    }
    m_shownAt = unixTime;
    // Minute boundaries are whole minutes of Unix time in every time zone the offsets of which are
    // whole minutes (all of today's).
    m_next = (unixTime / m_period + 1) * m_period;
}

float CStatusClock::GetPriority(uint32_t)
{
    const int now = GetUnixTime();
    return now >= m_next || now < m_shownAt ? 1.0f : 0.0f;
}

void CStatusClock::Run() { Show(GetUnixTime()); }
