// Feeds arbitrary bytes to the WAV reader as a file: reading the info, the tags, the stored overview
// and every sample frame must neither crash nor read outside the file.
#include "formats/wave_info.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = "/tmp/nuvio-wave-fuzz-" + std::to_string(getpid()) + ".wav";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    std::u16string wide(path.begin(), path.end());
    CWaveInfo* info = new CWaveInfo(0, wide.c_str(), false);
    info->AddRef();
    info->ReadInfo();
    info->ReadTags();
    info->ReadStoredOverview();
    CWaveSampleSource source;
    if (source.Open(info)) {
        std::vector<float> out(2 * 4096);
        int64_t frames = int64_t(info->GetSampleCount());
        for (int64_t at = 0; at < frames && at < (1 << 20); at += 4096)
            source.ReadInterleaved(out.data(), at, 4096);
    }
    source.Close();
    info->Release();
    unlink(path.c_str());  // nothing stays in the temporary folder
    return 0;
}
