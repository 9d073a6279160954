// How long a deck waits before it can play an MP3 that has no stored frame index: the reader thread
// walks the file's frames (the song's info scan) before the song's length is known. A 10-minute
// 32 kbps mono MP3 made here with sox and lame; the reader's thread is started and never woken, as on
// a deck that is not playing yet. The floor is the same walk driven by a plain loop on this thread.
// Each runs three times on a fresh song and the best wall time counts.
#include "formats/mp3_buffer_reader.h"
#include "formats/mp3_info.h"
#include "metadata/song_frame_index.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

CMp3Info* Load(const std::string& path)
{
    std::u16string wide(path.begin(), path.end());
    auto* info = new CMp3Info(0, wide.c_str(), false);
    info->AddRef();
    info->ReadInfo();
    return info;
}

double ScanOnReaderThread(const std::string& path)
{
    CMp3Info* info = Load(path);
    auto start = std::chrono::steady_clock::now();
    auto* reader = new CMp3BufferReader(info, nullptr, false);
    reader->StartThread();
    while (!info->ArePropertiesKnown() && Seconds(start) < 120.0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    double seconds = Seconds(start);
    reader->StopThread();
    delete reader;
    info->Release();
    return seconds;
}

double ScanInALoop(const std::string& path)
{
    CMp3Info* info = Load(path);
    // What the reader holds: the song's frame index, and the walk steps of a loaded song.
    CSongFrameIndex* index = info->RetainFrameIndex();
    info->SetReaderAttached(true);
    auto start = std::chrono::steady_clock::now();
    while (!info->ArePropertiesKnown() && Seconds(start) < 120.0)
        info->DoTask();
    double seconds = Seconds(start);
    info->SetReaderAttached(false);
    if (index)
        index->Release();
    info->Release();
    return seconds;
}

}  // namespace

int main()
{
    char folder[] = "/tmp/reader_scan_bench_XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string wav = std::string(folder) + "/long.wav", mp3 = std::string(folder) + "/long.mp3";
    const std::string make = "sox -n -r 44100 -c 1 -b 16 " + wav +
                             " synth 600 sine 300-3000 gain -6 && lame --quiet -b 32 " + wav + " " + mp3;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "sox or lame failed\n");
        return 1;
    }
    double reader = 1e9, loop = 1e9;
    for (int run = 0; run < 3; ++run) {
        reader = std::min(reader, ScanOnReaderThread(mp3));
        loop = std::min(loop, ScanInALoop(mp3));
    }
    std::printf("10-minute MP3 without a stored index, until its length is known:\n");
    std::printf("  reader thread (never woken) %8.3f s\n", reader);
    std::printf("  walk in a plain loop        %8.3f s\n", loop);
    std::system(("rm -rf " + std::string(folder)).c_str());
    return 0;
}
