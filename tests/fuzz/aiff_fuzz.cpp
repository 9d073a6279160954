// Feeds arbitrary bytes to the AIFF reader as a file: reading the info, the tags, the stored overview
// and every sample frame, then rebuilding the file's tag, must neither crash nor read outside the file.
#include "formats/aiff_buffer_reader.h"
#include "formats/aiff_info.h"
#include "metadata/tag_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = "/tmp/nuvio-aiff-fuzz-" + std::to_string(getpid()) + ".aif";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    std::u16string wide(path.begin(), path.end());
    CAiffInfo* info = new CAiffInfo(0, wide.c_str(), false);
    info->AddRef();
    info->ReadInfo();
    info->ReadTags();
    info->ReadStoredOverview();
    if (info->ArePropertiesKnown()) {
        CAiffBufferReader* reader = new CAiffBufferReader(info, nullptr, false);
        std::vector<float> out(2 * 4096);
        int64_t frames = info->GetFrames();
        for (int64_t at = 0; at < frames && at < (1 << 20); at += 4096)
            reader->ReadInterleaved(out.data(), at, 4096);
        delete reader;
    }
    CTagWriter* writer = info->CreateTagWriter();
    writer->WriteInPlace();
    for (int step = 0; step < 1000 && !writer->IsFinished(); ++step)
        writer->RewriteStep();
    delete writer;
    info->Release();
    unlink(path.c_str());  // nothing stays in the temporary folder
    return 0;
}
