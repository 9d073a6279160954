#pragma once
// Eight floats in one vector value, for loops that run the same steps on eight independent values (time
// slots, subbands): each lane takes exactly the steps a single float would, so a value does not depend on
// the lane it is computed in. Used only inside always-inlined code of functions compiled with
// MPEG_VECTOR_CLONES.
#include <cstdint>

typedef float FloatLanes __attribute__((vector_size(32)));
typedef uint32_t FloatLaneBits __attribute__((vector_size(32)));

// Transposes the 8 x 8 block r[0..7] (rows of eight) in place.
__attribute__((always_inline)) inline void Transpose8(FloatLanes* r)
{
    FloatLanes t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * k + 1] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = __builtin_shufflevector(t[4 * k], t[4 * k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 1] = __builtin_shufflevector(t[4 * k], t[4 * k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * k + 2] = __builtin_shufflevector(t[4 * k + 1], t[4 * k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 3] = __builtin_shufflevector(t[4 * k + 1], t[4 * k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
