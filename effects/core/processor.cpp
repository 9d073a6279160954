/*
 * Moves parameter sets between two threads: control calls replace the set under spec_lock, and
 * each audio block passes run_gate before any processing. Two flags carry the state across:
 * spec_present opens the gate for good, spec_pending asks for one apply_spec call. Subclasses
 * supply apply_spec and process_block.
 */
#include "effects/core/processor.h"

processor::~processor() { delete current_spec; }

void processor::SetSpec(const processor_spec* set)
{
    if (!set)
        return;
    // Allocate outside the lock so the audio thread's try-lock is busy only for a pointer swap.
    processor_spec* clone = set->clone();
    spec_lock.Lock();
    processor_spec* old = current_spec;
    current_spec = clone;
    // Runs after the swap, so an override finds the new set in current_spec.
    on_spec_changed();
    spec_present.store(true, std::memory_order_release);
    spec_pending.store(true, std::memory_order_release);
    spec_lock.Unlock();
    delete old;
}

const processor_spec* processor::get_spec()
{
    spec_lock.Lock();
    const processor_spec* set = current_spec;
    spec_lock.Unlock();
    return set;
}

processor_spec* processor::clone_spec()
{
    spec_lock.Lock();
    processor_spec* copy = current_spec ? current_spec->clone() : nullptr;
    spec_lock.Unlock();
    return copy;
}

// ---- Audio thread

bool processor::run_gate() noexcept
{
    if (!spec_present.load(std::memory_order_acquire))
        return false;
    if (spec_pending.load(std::memory_order_acquire) && spec_lock.TryLock()) {
        // Cleared under the lock that SetSpec holds while raising it, so the mark of a later set
        // cannot be lost.
        spec_pending.store(false, std::memory_order_relaxed);
        apply_spec();
        spec_lock.Unlock();
    }
    return true;
}

void processor::ProcessSamples(float* samples, int count) noexcept
{
    if (!run_gate())
        return;
    if (samples && count > 0)
        process_block(samples, count);
}
