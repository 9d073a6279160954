/*
 * Builds one set of strftime patterns from the environment's locale and keeps it on the heap with
 * its locale handle, for the formatter and the parser alike. The first call that needs the set
 * creates it under the mutex, which also guards its deletion. Callers read it after the lock is
 * released, so shutdown must not overlap with formatting or parsing.
 */
#include "platform/date_format.h"

#include <clocale>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace platform {

namespace {

struct Formats {
    locale_t locale = nullptr;
    std::string shortDate;
    std::string longTime;
    std::string shortTime;
    std::string shortDateLongTime;  // made once: dates are formatted for every song a save writes
};

std::mutex g_mutex;
Formats* g_formats = nullptr;

// The locale's time format without its seconds ("%H:%M:%S" gives "%H:%M").
std::string WithoutSeconds(std::string format)
{
    // "%r" holds hours, minutes, seconds and AM/PM in one specifier, so there is no seconds part
    // to cut out and the whole pattern is replaced.
    if (format.find("%r") != std::string::npos)
        return "%I:%M %p";
    if (format == "%T")
        return "%H:%M";
    size_t seconds = format.find(":%S");
    if (seconds != std::string::npos)
        format.erase(seconds, 3);
    return format;
}

const Formats& GetFormats()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!g_formats) {
        // POSIX does not require localtime_r to load the time zone, so it is loaded here first.
        tzset();
        Formats* f = new Formats;
        f->locale = newlocale(LC_ALL_MASK, "", nullptr);
        if (!f->locale)
            f->locale = newlocale(LC_ALL_MASK, "C", nullptr);
        f->shortDate = nl_langinfo_l(D_FMT, f->locale);
        f->longTime = nl_langinfo_l(T_FMT, f->locale);
        if (f->shortDate.empty())
            f->shortDate = "%m/%d/%y";
        if (f->longTime.empty())
            f->longTime = "%H:%M:%S";
        f->shortTime = WithoutSeconds(f->longTime);
        f->shortDateLongTime = f->shortDate + " " + f->longTime;
        g_formats = f;
    }
    return *g_formats;
}

}  // namespace

void InitDateFormats() { GetFormats(); }

void ShutdownDateFormats()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    if (g_formats) {
        freelocale(g_formats->locale);
        delete g_formats;
        g_formats = nullptr;
    }
}

std::string FormatLocalTime(int64_t unixTime, DateStyle style)
{
    const Formats& f = GetFormats();
    const std::string* format = &f.shortDate;
    switch (style) {
    case DateStyle::kShortDate:
        break;
    case DateStyle::kShortDateLongTime:
        format = &f.shortDateLongTime;
        break;
    case DateStyle::kShortTime:
        format = &f.shortTime;
        break;
    case DateStyle::kLongTime:
        format = &f.longTime;
        break;
    }
    time_t t = static_cast<time_t>(unixTime);
    struct tm local;
    if (!localtime_r(&t, &local))
        return std::string();
    char text[256];
    // A text that does not fit the buffer gives 0, and so an empty string.
    size_t n = strftime_l(text, sizeof text, format->c_str(), &local, f.locale);
    return std::string(text, n);
}

bool ParseShortDate(const std::string& text, int64_t* unixTime)
{
    const Formats& f = GetFormats();
    struct tm local = {};
    const char* end = strptime_l(text.c_str(), f.shortDate.c_str(), &local, f.locale);
    // Parsing stops where the pattern ends: with "%m/%d/%y", "12/31/24x" leaves the "x" and is
    // refused.
    if (!end || *end != '\0')
        return false;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Minus one lets mktime work out daylight saving for that date; 0 would put summer dates an
    // hour off midnight.
    local.tm_isdst = -1;
    time_t t = mktime(&local);
    if (t == static_cast<time_t>(-1))
        return false;
    *unixTime = t;
    return true;
}

int TimeZoneOffsetSeconds()
{
    // Called for its tzset; the formats are not used here.
    GetFormats();
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}

}  // namespace platform
