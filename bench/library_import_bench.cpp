// The iTunes import of a generated 100,000-track library (wall time and peak memory, each in a child
// process of its own) beside python3 plistlib loading the same file, and album art: decoding a
// picture and scaling it to the cached size, per image, for JPEG and PNG covers made by ImageMagick.
// Run: build/bench/bench/library_import_bench [tracks]

#include "bus/message_dispatcher.h"
#include "library/album_art_manager.h"
#include "library/database_manager.h"
#include "library/itunes_importer.h"
#include "platform/image_decoder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never jumps when the system time is set, so a difference of two readings is a
// true elapsed time.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs `work` in a child process. Returns: the child's wall time in seconds and peak RSS in MB.
template <typename Work>
bool InChild(Work work, double* seconds, double* megabytes)
{
    // Taken before the fork, so the measured time also covers starting the child, anything it
    // tears down on returning from `work`, and its exit.
    const auto start = Clock::now();
    const pid_t child = fork();
    // _exit skips the exit handlers and the flush of stdio buffers. Text the parent had buffered
    // before the fork would otherwise be printed a second time by the child.
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage(RUSAGE_CHILDREN) would give the
    // largest peak of all children so far. Linux counts ru_maxrss in kilobytes, hence the division
    // by 1024 below.
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return false;
    *seconds = Seconds(start);
    *megabytes = double(usage.ru_maxrss) / 1024.0;
    // A child killed by a signal has not exited in the WIFEXITED sense and counts as failed. The
    // two measurements are filled in even then.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Generates the library once, then runs three rounds of import and plistlib on the same XML file.
// Every round prints its own figures; nothing is averaged.
void ImportBenchmark(const std::string& folder, int tracks)
{
    const std::string xml = folder + "/library.xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python3 is started on it. The script makes an empty file for each track, so
    // every Location names a real path, with the space in "Music Folder" written as %20. List k
    // takes every 997th track from 1 + k: with 100,000 tracks, list 0 holds 1, 998, ... 99701,
    // which is 101 entries.
    std::ofstream(folder + "/make.py")
        << "import os, plistlib, sys\n"
           "n = int(sys.argv[3])\n"
           "music = os.path.join(sys.argv[1], 'Music Folder')\n"
           "os.mkdir(music)\n"
           "tracks = {}\n"
           "for i in range(1, n + 1):\n"
           "    path = os.path.join(music, 's%d.mp3' % i)\n"
           "    open(path, 'wb').close()\n"
           "    tracks[str(i)] = {'Track ID': i, 'Persistent ID': 'P%08d' % i, 'Kind': 'MPEG audio file',\n"
           "        'Name': 'Song %d' % i, 'Artist': 'Artist %d' % (i % 3000), 'Album': 'Album %d' % (i % 9000),\n"
           "        'Genre': 'House', 'Location': 'file://localhost' + path.replace(' ', '%20'),\n"
           "        'Total Time': 1000 * i, 'Size': 5000000 + i, 'Bit Rate': 320, 'Track Number': i % 12 + 1,\n"
           "        'Play Date': 3513593824}\n"
           "items = lambda ids: [{'Track ID': i} for i in ids]\n"
           "playlists = [{'Name': 'Library', 'Master': True, 'Playlist Items': items(range(1, n + 1))},\n"
           "    {'Name': 'Folder', 'Playlist Persistent ID': 'F', 'Folder': True}]\n"
           "for k in range(200):\n"
           "    playlists.append({'Name': 'List %d' % k, 'Playlist Persistent ID': 'L%d' % k,\n"
           "        'Parent Persistent ID': 'F', 'Playlist Items': items(range(1 + k, n + 1, 997))})\n"
           "with open(sys.argv[2], 'wb') as f:\n"
           "    plistlib.dump({'Major Version': 1, 'Tracks': tracks, 'Playlists': playlists}, f)\n";
    if (!Run("/usr/bin/python3 '" + folder + "/make.py' '" + folder + "' '" + xml + "' " + std::to_string(tracks))) {
        std::printf("could not generate the library\n");
        return;
    }
    std::printf("iTunes library: %d tracks, %.1f MB\n", tracks, double(std::filesystem::file_size(xml)) / 1e6);

    for (int round = 0; round < 3; ++round) {
        double seconds = 0, megabytes = 0;
        // The dispatcher, manager and importer exist only in the child's copy of memory, so each
        // round starts without anything left from the round before.
        const bool ok = InChild(
            [&] {
                gMessageDispatcher = new CMessageDispatcher;
                CDatabaseManager manager;
                CiTunesImporter importer(&manager);
                std::string error;
                // An import that succeeds but yields a different number of tracks is reported as
                // failed too.
                if (!importer.Import(xml, &error) || int(importer.GetTracks().size()) != tracks)
                    return false;
                importer.BuildPlaylists();
                return true;
            },
            &seconds, &megabytes);
        std::printf("  nuvio import + playlists: %s %.3f s, peak %.0f MB\n", ok ? "" : "(FAILED)", seconds, megabytes);

        const bool python = InChild(
            [&] {
                // On success execl does not return: the interpreter takes over the child, and its
                // exit status is what InChild checks. The time therefore includes Python's own
                // startup.
                execl("/usr/bin/python3", "python3", "-c",
                      "import plistlib, sys; plistlib.load(open(sys.argv[1], 'rb'))", xml.c_str(), nullptr);
                return false;
            },
            &seconds, &megabytes);
        std::printf("  python3 plistlib.load:   %s %.3f s, peak %.0f MB\n", python ? "" : "(FAILED)", seconds,
                    megabytes);
    }
}

void ArtBenchmark(const std::string& folder)
{
    const struct {
        const char* name;
        const char* make;
    } images[] = {
        {"cover600.jpg", "-size 600x600 plasma:fractal -quality 90"},
        {"cover1400.jpg", "-size 1400x1400 plasma:fractal -quality 90"},
        {"cover1200x800.jpg", "-size 1200x800 plasma:fractal -quality 90"},
        {"cover1000.png", "-size 1000x1000 plasma:fractal PNG24:"},
    };
    std::printf("album art: decode + scale to the cached size, per image\n");
    for (const auto& image : images) {
        std::string target = folder + "/" + image.name;
        std::string make = image.make;
        std::string prefix;
        // The format prefix has to stand directly before the output name, so it is cut from the
        // end of the arguments and put inside the quotes: 'PNG24:/tmp/.../cover1000.png'.
        if (make.size() > 6 && make.substr(make.size() - 6) == "PNG24:") {
            make.resize(make.size() - 6);
            prefix = "PNG24:";
        }
        // The fixed seed makes the random plasma repeatable, so runs decode the same picture.
        if (!Run("/usr/bin/convert -seed 7 " + make + " '" + prefix + target + "'")) {
            std::printf("  %s: could not be made\n", image.name);
            continue;
        }
        const bool png = target.substr(target.size() - 4) == ".png";
        constexpr int kRounds = 20;
        double decode = 0, scale = 0;
        int width = 0, height = 0;
        for (int i = 0; i < kRounds; ++i) {
            // Reopened each round so that decoding starts at the first byte; opening and closing
            // stay outside the timed spans.
            FILE* file = std::fopen(target.c_str(), "rb");
            if (!file)
                break;
            platform::DecodedImage decoded;
            auto start = Clock::now();
            const auto status = png ? platform::DecodePNG(file, &decoded) : platform::DecodeJPEG(file, &decoded);
            decode += Seconds(start);
            std::fclose(file);
            if (status != platform::ImageStatus::kOk)
                break;
            start = Clock::now();
            CAlbumArtManager::ScaledSize(decoded.width, decoded.height, &width, &height);
            const platform::DecodedImage scaled = CAlbumArtManager::Resample(decoded, width, height);
            scale += Seconds(start);
            if (scaled.pixels.empty())
                break;
        }
        // The sums are in seconds over all rounds: 0.5 s of decoding in 20 rounds prints as 25 ms.
        std::printf("  %-18s -> %dx%d: decode %.2f ms, scale %.2f ms, total %.2f ms\n", image.name, width, height,
                    decode * 1e3 / kRounds, scale * 1e3 / kRounds, (decode + scale) * 1e3 / kRounds);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
    // mkdtemp writes the generated name over the X's, so this must be a writable array.
    char name[] = "/tmp/nuvio-import-bench-XXXXXX";
    if (!mkdtemp(name))
        return 1;
    const std::string folder = name;
    ArtBenchmark(folder);
    ImportBenchmark(folder, tracks);
    std::filesystem::remove_all(folder);
    return 0;
}
