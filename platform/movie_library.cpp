/*
 * Tries a fixed list of libavformat names with dlopen, reads the version and checks for four
 * demuxing functions, and keeps that one answer for the life of the process.
 */
#include "platform/movie_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

MovieLibraryInfo Load()
{
    MovieLibraryInfo info;
    // Newest first; the unversioned name exists where the development files are installed.
    static const char* const kNames[] = {"libavformat.so.61", "libavformat.so.60", "libavformat.so.59",
                                         "libavformat.so.58", "libavformat.so"};
    void* library = nullptr;
    for (const char* name : kNames) {
        // RTLD_NOW resolves the library's symbols here, so one with unmet dependencies fails and
        // the next name is tried.
        library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (library)
            break;
    }
    if (!library)
        return info;
    info.loaded = true;
    using VersionFunction = unsigned (*)();
    if (auto version = reinterpret_cast<VersionFunction>(dlsym(library, "avformat_version")))
        info.version = version();
    // One missing function makes this false, while loaded and version keep their values.
    info.entryPoints = dlsym(library, "avformat_open_input") && dlsym(library, "avformat_find_stream_info") &&
                       dlsym(library, "av_read_frame") && dlsym(library, "avformat_close_input");
    return info;
}

}  // namespace

MovieLibraryInfo ProbeMovieLibrary()
{
    static const MovieLibraryInfo info = Load();
    return info;
}

}  // namespace platform
