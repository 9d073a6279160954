/*
 * Blends two interleaved stereo blocks while a fade is running and passes the second one through
 * once it ends.
 */
#include "audio/graph/linear_crossfade.h"

#include <cstring>

void CLinearCrossfade::Fade(const float* from, const float* to, float* destination, int frames) noexcept
{
    if (!from || !to || !destination || frames <= 0)
        return;
    int i = 0;
    if (m_position != m_end && m_length != 0) {
        // The position carries over between calls. With a length of 4, successive frames weight
        // `to` by 0, 0.25, 0.5 and 0.75, and the fifth frame is copied.
        for (; i < frames && m_position != m_end; ++i, ++m_position) {
            float p = static_cast<float>(m_position) / static_cast<float>(m_length);
            float l = from[2 * i] * (1.0f - p) + to[2 * i] * p;
            float r = from[2 * i + 1] * (1.0f - p) + to[2 * i + 1] * p;
            destination[2 * i] = l;
            destination[2 * i + 1] = r;
        }
    }
    if (i < frames && to != destination)
        std::memmove(destination + 2 * i, to + 2 * i, sizeof(float) * 2 * static_cast<size_t>(frames - i));
}
