/*
 * Turns Unix seconds into locale texts and a short-date text back into seconds, leaving the locale
 * work to the platform functions. The texts for the current time and those for a given time go
 * through the same Format helper. One process-wide cache holds the last text made by
 * FormatDateTimeCached.
 */
#include "foundation/date_text.h"

#include "foundation/wstr.h"
#include "platform/date_format.h"

#include <ctime>

namespace {

CWideString Format(int unixTime, platform::DateStyle style)
{
    return CWideString(platform::FormatLocalTime(unixTime, style).c_str());
}

struct DateTimeCache {
    int time = -1;
    CWideString text;
};

DateTimeCache& Cache()
{
    static DateTimeCache cache;
    return cache;
}

}  // namespace

int GetUnixTime() { return static_cast<int>(time(nullptr)); }

int GetTimeZoneOffset() { return platform::TimeZoneOffsetSeconds(); }

CWideString GetDateTimeText() { return Format(GetUnixTime(), platform::DateStyle::kShortDateLongTime); }

CWideString GetDateText() { return Format(GetUnixTime(), platform::DateStyle::kShortDate); }

CWideString GetTimeText() { return FormatShortTime(GetUnixTime()); }

CWideString FormatShortTime(int unixTime) { return Format(unixTime, platform::DateStyle::kShortTime); }

CWideString FormatDate(int unixTime) { return Format(unixTime, platform::DateStyle::kShortDate); }

CWideString FormatTime(int unixTime) { return Format(unixTime, platform::DateStyle::kLongTime); }

CWideString FormatDateTime(int unixTime) { return Format(unixTime, platform::DateStyle::kShortDateLongTime); }

CWideString FormatDateTimeCached(int unixTime)
{
    DateTimeCache& cache = Cache();
    if (unixTime != cache.time) {
        // The text is made before the time is stored, so a Format that throws leaves the old pair
        // matching.
        cache.text = Format(unixTime, platform::DateStyle::kShortDateLongTime);
        cache.time = unixTime;
    }
    return cache.text;
}

// The result 0 means failure but is also the epoch itself, and a caller cannot tell the two apart.
int ParseDateText(const char16_t* text)
{
    char* utf8 = WStrToUTF8(text);
    if (!utf8)
        return 0;
    int64_t result = 0;
    bool parsed = platform::ParseShortDate(utf8, &result);
    delete[] utf8;
    return parsed ? static_cast<int>(result) : 0;
}
