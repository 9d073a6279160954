#pragma once
// A linear ramp that moves a float toward a new setting over a number of samples so parameter changes
// do not click. The owner advances it once per sample while it processes.

#include <cmath>

class interpolator {
public:
    interpolator() = default;
    virtual ~interpolator() = default;

    // Thread: audio (inside apply_spec). Ramps *value to `target` over `samples` advances; 0 samples
    // writes the target at once and leaves the ramp as it was; a null value does nothing.
    void Start(float target, float* value, unsigned samples) noexcept;
    // Thread: audio. One step; never overshoots. Returns: true when the value moved (including the step
    // that lands on the target).
    bool Advance() noexcept
    {
        if (!value || done)
            return false;
        if (static_cast<double>(std::fabs(target - *value)) > std::fabs(step)) {
            *value += static_cast<float>(step);
        } else {
            *value = target;
            done = true;
        }
        return true;
    }
    bool IsDone() const noexcept { return done; }
    // True when Advance would leave the value alone (the ramp landed or never started).
    bool IsStill() const noexcept { return !value || done; }
    float GetTarget() const noexcept { return target; }

private:
    float* value = nullptr;
    float target = 0.0f;
    double step = 0.0;
    bool done = false;
};
