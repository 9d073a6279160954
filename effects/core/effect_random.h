#pragma once
// The random numbers of the effects that decide at random (brake, repeat): one small generator per
// effect, so the audio thread never touches the C library's shared, locked generator. Draws are uniform
// integers 0 .. 2^31 - 1, like rand() on this platform.

#include <atomic>
#include <cstdint>

class effect_random {
public:
    // Every generator gets its own seed, so two effects built together do not decide in step.
    effect_random() : state(Seed()) {}
    explicit effect_random(uint64_t seed) : state(seed ? seed : 0x9E3779B97F4A7C15ull) {}

    // Thread: the one thread that draws (audio). Returns: the next value, 0 .. 2^31 - 1.
    int32_t next() noexcept
    {
        // xorshift64*, high bits.
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<int32_t>((state * 0x2545F4914F6CDD1Dull) >> 33);
    }

private:
    static uint64_t Seed()
    {
        static std::atomic<uint64_t> counter{0x2545F4914F6CDD1Dull};
        uint64_t z = counter.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return z ? z : 1;
    }

    uint64_t state;
};
