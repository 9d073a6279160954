// Feeds arbitrary bytes to the MP3 track record as a file: reading the tags, the frame walk, taking a
// stored frame index from the tag, the stored payload on its own, and reads through the MP3 reader
// must neither crash, hang nor read outside the file.
#include "formats/mp3_buffer_reader.h"
#include "formats/mp3_info.h"
#include "metadata/song_frame_index.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = "/tmp/nuvio-mp3-fuzz-" + std::to_string(getpid()) + ".mp3";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    std::u16string wide(path.begin(), path.end());
    CMp3Info* info = new CMp3Info(0, wide.c_str(), false);
    info->AddRef();
    CSongFrameIndex* index = info->RetainFrameIndex();
    info->ReadInfo();
    info->ReadTags();
    info->ReadStoredOverview();
    info->AcquireFrameIndex(nullptr);
    for (int i = 0; i < 100000 && !info->ArePropertiesKnown(); ++i)
        info->DoTask();
    {
        CMp3BufferReader reader(info, nullptr, false);
        if (reader.PrepareBuffers()) {
            std::vector<float> left(4096), right(4096);
            int64_t frames = int64_t(info->GetSampleCount());
            for (int64_t at = 0; at < frames && at < (1 << 18); at += 4096)
                reader.ReadSplit(left.data(), right.data(), at, 4096);
            reader.ReadSplit(left.data(), right.data(), frames / 3, 4096);
        }
    }
    std::vector<uint8_t> copy(data, data + size);
    info->ReadStoredFrameIndex(copy.data(), copy.size());
    index->Release();
    info->Release();
    unlink(path.c_str());  // nothing stays in the temporary folder
    return 0;
}
