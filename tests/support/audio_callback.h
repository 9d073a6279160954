#pragma once
// Audio-thread work in a test runs as the audio callback runs it: the calling thread is marked
// real-time (CRealtimeScope, the mark the stream callback and the mix render set) for the call, so
// the test build's guard aborts the test at a blocking lock (CLock, std::mutex, std::shared_mutex),
// a wait, a file or a log line anywhere below it. Every test that renders a deck, a sample slot or a
// mix node, or runs the velocity or sync step of a buffer, calls it through here.

#include <utility>

#include "foundation/realtime_thread.h"

namespace nuvio_test {

// Runs `work` marked real-time and returns what it returns.
template <class Work>
decltype(auto) AsAudioCallback(Work&& work)
{
    const CRealtimeScope audio;
    return std::forward<Work>(work)();
}

}  // namespace nuvio_test
