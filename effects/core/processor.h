#pragma once
// The base of every concrete effect: it owns the current parameter set and hands new sets from the
// control side to the audio thread without the audio thread ever waiting.
//
// Hand-over: SetSpec clones the caller's set on the control side, swaps the clone in under spec_lock
// and marks it pending; the replaced set is deleted on the control side after the lock is released.
// At the start of each block the audio thread try-locks spec_lock; when it gets the lock it applies the
// newest set (apply_spec copies the values it needs), when the lock is busy it keeps the values it has
// and tries again at the next block. The audio thread never allocates, frees or waits for a set.

#include <atomic>
#include <cstdint>

#include "effects/core/effect.h"
#include "foundation/lock.h"

// The root of all parameter sets. Sets are values: the receiver of a set clones it and owns the clone.
class processor_spec {
public:
    processor_spec() = default;
    explicit processor_spec(int32_t rate) : sample_rate(rate) {}
    processor_spec(const processor_spec&) = default;
    processor_spec& operator=(const processor_spec&) = default;
    virtual ~processor_spec() = default;

    // Thread: control (it allocates). Returns: a new set of the same class and values; the caller owns it.
    virtual processor_spec* clone() const = 0;
    // Copies the base fields into `other`.
    virtual void copy_to(processor_spec* other) const
    {
        if (other)
            other->sample_rate = sample_rate;
    }

    int32_t sample_rate = 44100;  // the rate the set is meant for, in Hz
};

// Set classes with their own fields derive from this helper, which gives them the copy and clone.
template <typename Derived, typename Base = processor_spec>
class processor_spec_of : public Base {
public:
    using Base::Base;
    processor_spec* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
    // Copies the base fields and this class's own fields into `other` when it is of the same class.
    virtual void copy_fields_to(processor_spec* other) const
    {
        if (auto* same = dynamic_cast<Derived*>(other))
            *same = static_cast<const Derived&>(*this);
        else
            Base::copy_to(other);
    }
};

class processor : public CEffect {
public:
    processor() = default;
    ~processor() override;

    // Thread: control. Clones `set` and makes the clone the newest set; null is ignored.
    void SetSpec(const processor_spec* set) override;
    // Thread: control. Returns: the newest set, null when none; it stays valid until the next SetSpec on
    // this effect (sets are only deleted on the control side).
    virtual const processor_spec* get_spec();
    // Thread: control. Returns: a clone of the newest set that the caller owns, null when none.
    processor_spec* clone_spec();
    // Thread: any. True once a set was handed over.
    bool has_spec() const { return spec_present.load(std::memory_order_acquire); }

    // Thread: audio. No set: the block passes unchanged. Otherwise applies a pending set when the lock
    // is free, then processes.
    void ProcessSamples(float* samples, int count) noexcept override;

protected:
    // Thread: control, spec_lock held. Called inside the hand-over.
    virtual void on_spec_changed() {}
    // Thread: audio, spec_lock held. Copies the values the effect needs from current_spec.
    virtual void apply_spec() noexcept = 0;
    // Thread: audio. The signal processing, in place.
    virtual void process_block(float* samples, int count) noexcept = 0;

    // Thread: audio. Applies a pending set when spec_lock is free. Returns: false when there is no set.
    bool run_gate() noexcept;

    // Thread: control. Copies the newest set (defaults when none of class `Spec` is held), lets `change`
    // edit the copy and hands the copy over.
    template <typename Spec, typename Change>
    void change_spec(Change change)
    {
        Spec set;
        spec_lock.Lock();
        if (auto* held = dynamic_cast<Spec*>(current_spec))
            held->copy_fields_to(&set);
        spec_lock.Unlock();
        change(set);
        SetSpec(&set);
    }

    CLock spec_lock;
    processor_spec* current_spec = nullptr;  // guarded by spec_lock; replaced and deleted on the control side
    std::atomic<bool> spec_pending{false};
    std::atomic<bool> spec_present{false};
};
