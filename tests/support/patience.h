// How long a test waits for an event before it counts as failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace nuvio_test {

// NUVIO_TEST_PATIENCE seconds, 60 unless set. A passing test returns as soon as it sees its event; only
// a failure waits this long.
inline std::chrono::milliseconds Patience()
{
    const char* text = std::getenv("NUVIO_TEST_PATIENCE");
    const double seconds = text && std::atof(text) > 0 ? std::atof(text) : 60.0;
    return std::chrono::milliseconds(int64_t(seconds * 1000));
}

}  // namespace nuvio_test
