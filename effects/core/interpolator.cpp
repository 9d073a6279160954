/*
 * Sets up the ramp that Advance walks; it keeps the caller's pointer, so the float must outlive
 * the ramp.
 */
#include "effects/core/interpolator.h"

void interpolator::Start(float newTarget, float* newValue, unsigned samples) noexcept
{
    if (!newValue)
        return;
    if (samples == 0) {
        *newValue = newTarget;
        return;
    }
    value = newValue;
    target = newTarget;
    step = static_cast<double>((newTarget - *newValue) / static_cast<float>(samples));
    done = newTarget == *newValue;
}
