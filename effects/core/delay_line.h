#pragma once
// A float ring buffer of capacity + 1 slots: the output is the input of `delay_length` ticks earlier.

#include <cstdint>

struct delay_line {
    delay_line() = default;
    ~delay_line();
    delay_line(const delay_line&) = delete;
    delay_line& operator=(const delay_line&) = delete;

    // Thread: control when the capacity grows (it allocates); otherwise any. A delay above the capacity
    // changes nothing. Growing clears the line; changing the delay within the capacity keeps the samples.
    void SetDelay(uint32_t delay, uint32_t newCapacity);
    void SetDelay(uint32_t delay) { SetDelay(delay, delay); }

    // Thread: audio. Returns: the input of `delay_length` ticks ago (0 without a buffer).
    float Tick(float input) noexcept
    {
        if (!buffer || !read || !write)
            return 0.0f;
        float* last = buffer + capacity;
        write = write == last ? buffer : write + 1;
        read = read == last ? buffer : read + 1;
        *write = input;
        return *read;
    }
    float Output() const noexcept { return buffer && read ? *read : 0.0f; }
    float Newest() const noexcept { return buffer && write ? *write : 0.0f; }
    // Thread: audio. Zeroes the samples, keeps the positions.
    void Clear() noexcept;

    float* buffer = nullptr;
    float* read = nullptr;
    float* write = nullptr;
    uint32_t delay_length = 0;
    uint32_t capacity = 0;
};
