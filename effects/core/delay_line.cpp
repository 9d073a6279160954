/*
 * Sizes and clears the ring that Tick walks; write stays delay_length slots ahead of read, modulo
 * capacity + 1.
 */
#include "effects/core/delay_line.h"

#include <cstring>

delay_line::~delay_line() { delete[] buffer; }

void delay_line::SetDelay(uint32_t delay, uint32_t newCapacity)
{
    if (delay > newCapacity)
        return;
    if (!buffer || capacity < newCapacity) {
        delete[] buffer;
        buffer = new float[static_cast<size_t>(newCapacity) + 1]();
        capacity = newCapacity;
        delay_length = delay;
        read = buffer;
        write = buffer + delay;
        return;
    }
    if (delay == delay_length)
        return;
    if (!read || !write) {
        read = buffer;
        write = buffer + delay;
    }
    delay_length = delay;
    uint32_t slots = capacity + 1;
    uint32_t w = static_cast<uint32_t>(write - buffer);
    // Adding slots first keeps the unsigned difference from going below zero: with 5 slots, write
    // at 1 and a delay of 3, read lands on 3.
    read = buffer + (w + slots - delay) % slots;
}

void delay_line::Clear() noexcept
{
    if (buffer)
        std::memset(buffer, 0, sizeof(float) * (static_cast<size_t>(capacity) + 1));
}
