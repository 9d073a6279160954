#pragma once
// The large sample buffers of the effects (delay lines, capture and recording buffers) come from one
// process-wide pool. A buffer given back is kept and handed, cleared, to the next effect that asks for
// the same size, so the effects a unit builds again at every FX mode entry or selection reuse memory
// allocated once instead of allocating and freeing megabytes each time.
//
// Thread: control only (acquiring clears and may allocate). The audio thread never calls the pool; an
// effect that needs a larger buffer while running gets it from the control side (see delay).

#include <cstddef>

class sample_pool {
public:
    sample_pool() = delete;

    // Returns: a zeroed buffer of `samples` floats, owned by the caller until Release; null when the
    // memory cannot be had.
    static float* Acquire(size_t samples);
    // Gives back a buffer of `samples` floats from Acquire; null does nothing.
    static void Release(float* buffer, size_t samples);
    // Frees every buffer the pool keeps unused.
    static void Trim();
    // Bytes in buffers handed out and not given back, and bytes kept unused.
    static size_t LiveBytes();
    static size_t IdleBytes();
};

// A pool buffer owned by one effect: acquired with its size, given back on destruction.
class pooled_samples {
public:
    pooled_samples() = default;
    explicit pooled_samples(size_t samples) { acquire(samples); }
    ~pooled_samples() { release(); }
    pooled_samples(const pooled_samples&) = delete;
    pooled_samples& operator=(const pooled_samples&) = delete;

    // Thread: control. Replaces the held buffer with a zeroed one of `samples` floats. Returns: false
    // when the memory cannot be had (then nothing is held).
    bool acquire(size_t samples);
    // Thread: control.
    void release();
    // Exchanges the held buffers of two owners (no memory moves).
    void swap(pooled_samples& other) noexcept;

    float* data() const noexcept { return buffer; }
    size_t size() const noexcept { return count; }

private:
    float* buffer = nullptr;
    size_t count = 0;
};
