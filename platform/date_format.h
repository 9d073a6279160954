#pragma once
// Date and time texts in the user's locale (LC_TIME of the environment) and time zone, over
// strftime_l and strptime_l.
// Thread: any; the formats are created once and read-only afterwards.

#include <cstdint>
#include <string>

namespace platform {

enum class DateStyle {
    kShortDate,          // date only
    kShortDateLongTime,  // date, then time with seconds
    kShortTime,          // time without seconds
    kLongTime,           // time with seconds
};

// Creates the formats from the environment's locale (the C locale when it names none or an unknown
// one). Later calls do nothing until ShutdownDateFormats; formatting before this call creates them.
void InitDateFormats();
void ShutdownDateFormats();

// The local time `unixTime` in the style. Returns: the text, empty when it cannot be formatted.
std::string FormatLocalTime(int64_t unixTime, DateStyle style);

// Parses a whole text in the locale's short-date form as local midnight of that day.
// Returns: false when the text is not such a date.
bool ParseShortDate(const std::string& text, int64_t* unixTime);

// Seconds east of UTC of the local time zone now, daylight saving included.
int TimeZoneOffsetSeconds();

}  // namespace platform
