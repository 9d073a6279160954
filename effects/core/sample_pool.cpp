/*
 * Serves sample buffers from a list of idle ones and turns to the heap only when no idle buffer
 * has the exact size asked for. One mutex covers the list and both byte counters, while clearing
 * and freeing memory happen outside it. pooled_samples keeps a buffer together with its size,
 * because the pool relies on the caller to give back the same size it asked for.
 */
#include "effects/core/sample_pool.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

struct IdleBuffer {
    float* buffer;
    size_t samples;
};

std::mutex g_lock;
// Frees what it keeps when the process ends.
struct IdleList : std::vector<IdleBuffer> {
    ~IdleList()
    {
        for (const IdleBuffer& b : *this)
            delete[] b.buffer;
    }
};
IdleList g_idle;         // guarded by g_lock
size_t g_liveBytes = 0;  // guarded by g_lock
size_t g_idleBytes = 0;  // guarded by g_lock

}  // namespace

float* sample_pool::Acquire(size_t samples)
{
    if (samples == 0)
        return nullptr;
    float* buffer = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (size_t i = 0; i < g_idle.size(); ++i) {
            if (g_idle[i].samples == samples) {
                buffer = g_idle[i].buffer;
                // The last entry fills the gap, which avoids shifting the rest; the order of the
                // list carries no meaning.
                g_idle[i] = g_idle.back();
                g_idle.pop_back();
                g_idleBytes -= samples * sizeof(float);
                break;
            }
        }
        if (buffer)
            g_liveBytes += samples * sizeof(float);
    }
    if (buffer) {
        // Needs no lock: the buffer has left the list, so no other caller can get it.
        std::memset(buffer, 0, samples * sizeof(float));
        return buffer;
    }
    buffer = new (std::nothrow) float[samples]();
    if (buffer) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_liveBytes += samples * sizeof(float);
    }
    return buffer;
}

void sample_pool::Release(float* buffer, size_t samples)
{
    if (!buffer)
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    // `samples` must equal the count given to Acquire. With 4-byte floats, 48000 samples move
    // 192000 bytes from live to idle; a different count would skew both totals and file the buffer
    // under a wrong size.
    g_liveBytes -= samples * sizeof(float);
    g_idleBytes += samples * sizeof(float);
    g_idle.push_back({buffer, samples});
}

void sample_pool::Trim()
{
    std::vector<IdleBuffer> idle;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        idle.assign(g_idle.begin(), g_idle.end());
        g_idle.clear();
        g_idleBytes = 0;
    }
    for (const IdleBuffer& b : idle)
        delete[] b.buffer;
}

size_t sample_pool::LiveBytes()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_liveBytes;
}

size_t sample_pool::IdleBytes()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_idleBytes;
}

bool pooled_samples::acquire(size_t samples)
{
    // Giving the old buffer back first lets a request for the same size reuse it.
    release();
    buffer = sample_pool::Acquire(samples);
    count = buffer ? samples : 0;
    return buffer != nullptr;
}

void pooled_samples::release()
{
    sample_pool::Release(buffer, count);
    buffer = nullptr;
    count = 0;
}

void pooled_samples::swap(pooled_samples& other) noexcept
{
    std::swap(buffer, other.buffer);
    std::swap(count, other.count);
}
