/*
 * Forwards reset requests and turns stereo frame counts into sample counts for effects.
 */
#include "effects/core/effect.h"

void CEffect::CheckReset()
{
    CResetCheck* check = this;
    if (check->NeedsReset())
        check->Reset();
}

float* CEffect::ProcessBuffer(float* block, int frames) noexcept
{
    ProcessSamples(block, 2 * frames);
    return block;
}
