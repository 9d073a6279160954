#pragma once
// The signed step of a relative encoder's integer user-input message.

#include "bus/userio_message_data.h"

#include <algorithm>
#include <cstdint>

// v = the message's integer value, m = its maximum (127 for a seven-bit control): v - m - 1 when v is
// above m / 2 (integer division), otherwise v. So 1 to 63 step forward, 127 is one step back and 64 is
// 64 steps back. A message without a maximum above 1 (one built in the program, or a float) counts as
// seven-bit, so a built +1 is one step forward and -1 one step back. Thread: any. Returns: 0 for a null
// message.
inline int RelativeEncoderDelta(int64_t value, int64_t maximum)
{
    int64_t delta = value > maximum / 2 ? value - maximum - 1 : value;
    return static_cast<int>(std::clamp<int64_t>(delta, INT32_MIN, INT32_MAX));
}

inline int GetUserIORelativeDelta(const UserIO_MessageData* record)
{
    if (!record)
        return 0;
    return RelativeEncoderDelta(record->GetInt(), record->GetDivisor() > 1 ? record->GetDivisor() : 127);
}
