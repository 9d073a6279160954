/*
 * Converts times and decibels, fills log-spaced tables and builds the shared sine and cosine
 * tables. Builds run one at a time under g_buildLock, which also guards the record of the last
 * rate. The entry count is published after the entries, so a reader that acquires it sees what was
 * written before it.
 */
#include "effects/core/effects_utils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

float effects_utils::sin_table[effects_utils::kTableSize];
float effects_utils::cos_table[effects_utils::kTableSize];

namespace {

std::mutex g_buildLock;
uint32_t g_lastRate = 0;  // guarded by g_buildLock
bool g_built = false;     // guarded by g_buildLock
// Read by the audio thread for every coefficient update; written only by a build.
std::atomic<uint32_t> g_halfSize{0};

}  // namespace

int32_t effects_utils::MsToSamples(int32_t sampleRate, double ms)
{
    return static_cast<int32_t>(ms * 0.001 * sampleRate);
}

int32_t effects_utils::FramesAtRate(int32_t sampleRate, int32_t seconds)
{
    // The cap also bounds the product: at 192000 it fits int32_t up to 11184 seconds.
    int32_t rate = sampleRate > 0 ? std::min(sampleRate, 192000) : 44100;
    return rate * seconds;
}

float effects_utils::DbToGain(float db) { return std::pow(10.0f, db / 20.0f); }

void effects_utils::LogSpacedTable(double* out, double from, double to)
{
    if (!out)
        return;
    double lo = std::log10(from);
    double hi = std::log10(to);
    for (int i = 0; i < 128; ++i)
        out[i] = std::pow(10.0, lo + (i / 127.0) * (hi - lo));
    // Rounding in log10 and pow can miss the ends slightly, so both are written exactly.
    out[0] = from;
    out[127] = to;
}

void effects_utils::BuildSinCosTables(uint32_t n)
{
    std::lock_guard<std::mutex> guard(g_buildLock);
    if (g_built && n == g_lastRate)
        return;
    g_lastRate = n;
    g_built = true;
    uint32_t half = n / 2;
    // A rate of 384000 gives 192000, cut to 96000; the angle still divides by n, so entry i stays
    // at i Hz.
    if (half > kTableSize)
        half = kTableSize;
    for (uint32_t i = 0; i < half; ++i) {
        double angle = 2.0 * M_PI * i / n;
        sin_table[i] = static_cast<float>(std::sin(angle));
        cos_table[i] = static_cast<float>(std::cos(angle));
    }
    g_halfSize.store(half, std::memory_order_release);
}

void effects_utils::EnsureSinCosTables()
{
    {
        std::lock_guard<std::mutex> guard(g_buildLock);
        if (g_built)
            return;
    }
    // The lock must be released by now, because BuildSinCosTables takes the same non-recursive
    // mutex.
    BuildSinCosTables(44100);
}

uint32_t effects_utils::sin_cos_half_size() { return g_halfSize.load(std::memory_order_acquire); }
