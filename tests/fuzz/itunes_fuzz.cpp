// libFuzzer target: the iTunes library reader over any bytes, with the playlists built from what it
// read. Damaged documents must end with a refusal, never a crash or a hang.

#include "library/itunes_importer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CiTunesImporter importer(nullptr);
    if (importer.ImportDocument(reinterpret_cast<const char*>(data), size))
        importer.BuildPlaylists();
    return 0;
}
