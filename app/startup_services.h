#pragma once
// Stand-ins for the services whose own code has not been written yet. Each is the smallest object
// that answers what start-up, shut-down and the window shell ask of it; each reports its creation
// and deletion to the service log. The real classes replace these one by one.
// Thread: main.

#include "bus/base_manager.h"
#include "deck/instant_doubles_manager.h"
#include "deck/sample_player.h"
#include "foundation/big_rect.h"
#include "foundation/task.h"
#include "foundation/threaded_task.h"
#include "foundation/wide_string.h"
#include "gui/gui_dragon_drop.h"
#include "online/analytics.h"

#include <cstdint>
#include <string>
#include <vector>

class CStandInService {
public:
    explicit CStandInService(const char* name);
    virtual ~CStandInService();
    CStandInService(const CStandInService&) = delete;
    CStandInService& operator=(const CStandInService&) = delete;

private:
    const char* m_name;
};

#define NUVIO_STAND_IN(Class)                                                                                          \
    class Class : public CStandInService {                                                                             \
    public:                                                                                                            \
        Class() : CStandInService(#Class) {}                                                                           \
    }

NUVIO_STAND_IN(CGUIMIDIManager);
NUVIO_STAND_IN(CSyncMessageDisplay);
#undef NUVIO_STAND_IN

// The instant doubles manager, noted in the service log.
class CLoggedInstantDoublesManager : public CInstantDoublesManager, public CStandInService {
public:
    CLoggedInstantDoublesManager() : CStandInService("CInstantDoublesManager") {}
};

// The sample player manager (it registers itself at index 3 of the manager registry), noted in the
// service log like the others.
class CLoggedSamplePlayerManager : public CSamplePlayerManager, public CStandInService {
public:
    CLoggedSamplePlayerManager() : CStandInService("CSamplePlayerManager") {}
};

// The movie-audio probe: whether the FFmpeg libraries answer (they are not part of the build yet).
class CMovieAudioProbe : public CStandInService {
public:
    CMovieAudioProbe() : CStandInService("CMovieAudioProbe") {}
};

// The library text sizes of the layout.
class CLibraryTextSizes : public CStandInService {
public:
    CLibraryTextSizes() : CStandInService("CLibraryTextSizes") {}
};

// The content probes of the format readers, as far as dropping files needs them: MP3, WAV, Ogg
// Vorbis, MP4/AAC, AIFF, a JPEG or PNG image (playlists: library/m3u_importer.h).
bool ProbeAudioFile(const char* path);
bool ProbeImageFile(const char* path);
