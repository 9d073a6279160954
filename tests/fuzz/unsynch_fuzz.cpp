// libFuzzer target: the unsynchronising reader over any bytes, with a window, step size and flag
// taken from the input; and the round trip encode, decode must give the bytes back.

#include "foundation/unsynch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int start = data[0] % 16;
    const int step = 1 + data[1] % 32;
    const bool unsynchronised = data[2] & 1;
    const int trim = data[3] % 8;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!stream)
        return 0;
    {
        Vorlan::CUnsynchReader reader(stream);
        reader.SetUnsynchronised(unsynchronised);
        int end = static_cast<int>(size) - trim;
        reader.SetWindow(start, end < start ? start : end);
        std::vector<uint8_t> buffer(static_cast<size_t>(step));
        size_t total = 0;
        for (;;) {
            int n = reader.Read(buffer.data(), step);
            if (n < 0 || n > step)
                __builtin_trap();
            total += static_cast<size_t>(n);
            if (n < step || total > 2 * size)
                break;
        }
        if (total > size)
            __builtin_trap();  // decoding never yields more bytes than the window holds
    }
    fclose(stream);

    // Round trip of the whole input, in two calls to exercise the state carried between them.
    Vorlan::CUnsynchOps encoder, decoder;
    std::vector<uint8_t> encoded(2 * size + 4), decoded(2 * size + 8);
    size_t half = size / 2;
    int e = encoder.Encode(data, static_cast<int>(half), encoded.data());
    e += encoder.Encode(data + half, static_cast<int>(size - half), encoded.data() + e);
    e += encoder.FlushEncode(encoded.data() + e);
    int d = decoder.Decode(encoded.data(), e / 2, decoded.data());
    d += decoder.Decode(encoded.data() + e / 2, e - e / 2, decoded.data() + d);
    d += decoder.FlushDecode(decoded.data() + d);
    if (static_cast<size_t>(d) != size || memcmp(decoded.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
