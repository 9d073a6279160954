#pragma once
// Dates and times as texts in the user's locale (short date; short date with long time; short time;
// long time). Times are Unix seconds as 32-bit integers.
// Thread: any, except FormatDateTimeCached (main thread: its cache has no lock).

#include "foundation/wide_string.h"

int GetUnixTime();
// Seconds east of UTC of the user's time zone now (daylight saving included).
int GetTimeZoneOffset();
CWideString GetDateTimeText();  // now: short date with long time
CWideString GetDateText();      // now: short date
CWideString GetTimeText();      // now: short time
CWideString FormatDate(int unixTime);
CWideString FormatTime(int unixTime);
CWideString FormatShortTime(int unixTime);  // the short time of GetTimeText
// Short date with long time.
CWideString FormatDateTime(int unixTime);
// Short date with long time; the same time as the previous call returns the cached text (initially
// the empty text for the time -1).
CWideString FormatDateTimeCached(int unixTime);
// The Unix time of local midnight of a whole text in the locale's short-date form; 0 when it does
// not parse.
int ParseDateText(const char16_t* text);
