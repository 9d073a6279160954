#pragma once
// Whether the FFmpeg container library (libavformat) that the movie-file support decodes through can
// be loaded in this process, and which version it is. The library is loaded by name at run time, so
// a machine without it still runs, only without movie files.
// Thread: any.

namespace platform {

struct MovieLibraryInfo {
    bool loaded = false;       // a libavformat shared object loaded
    unsigned version = 0;      // its avformat_version(): major << 16 | minor << 8 | micro
    bool entryPoints = false;  // the demuxing entry points the reader needs were found
};

// Loads the library once (later calls answer the same) and keeps it loaded.
MovieLibraryInfo ProbeMovieLibrary();

}  // namespace platform
