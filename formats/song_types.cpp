/*
 * Keeps the song types sorted by probe order and gives the first one whose test accepts a path.
 * RegisterFormatSongTypes fills the registry with captureless lambdas, which convert to the plain
 * function pointers of CSongType. A lookup then runs the accept tests in sequence and hands back
 * the record, whose create function the caller can use to make the song.
 */
#include "formats/song_types.h"

#include "formats/aiff_info.h"
#include "formats/mp3_info.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/qt_info.h"
#include "formats/wave_info.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether the file name ends in .m4a or .aac, in any letter case.
bool IsM4AOrAACName(const char16_t* path)
{
    size_t length = 0;
    while (path[length])
        ++length;
    for (const char* ending : {".m4a", ".aac"}) {
        if (length < 4)
            return false;
        // Both endings are four characters long, so the last four units are compared with capitals
        // A to Z folded: "Song.M4A" matches ".m4a" on the first pass.
        bool same = true;
        for (size_t i = 0; same && i < 4; ++i) {
            char16_t unit = path[length - 4 + i];
            if (unit >= u'A' && unit <= u'Z')
                unit = char16_t(unit - u'A' + u'a');
            same = unit == char16_t(ending[i]);
        }
        if (same)
            return true;
    }
    return false;
}

}  // namespace

void CSongTypeRegistry::Register(const CSongType& type)
{
    auto same = std::find_if(m_types.begin(), m_types.end(),
                             [&](const CSongType& t) { return std::strcmp(t.name, type.name) == 0; });
    if (same != m_types.end())
        m_types.erase(same);
    // The old entry is erased first, so a type registered again with another probe order moves to
    // its new place. Among equal orders the newcomer goes last: 20 added to 10, 20, 30 lands just
    // before 30.
    auto at = std::upper_bound(m_types.begin(), m_types.end(), type,
                               [](const CSongType& a, const CSongType& b) { return a.probeOrder < b.probeOrder; });
    m_types.insert(at, type);
}

// The returned pointer refers to an element of m_types, so it holds only until the next Register
// or Clear. A type lacking either function is passed over.
const CSongType* CSongTypeRegistry::Find(const char16_t* path, const CSongProbe& probe) const
{
    if (!path)
        return nullptr;
    for (const CSongType& type : m_types)
        if (type.accepts && type.create && type.accepts(path, probe))
            return &type;
    return nullptr;
}

void RegisterFormatSongTypes(CSongTypeRegistry* registry)
{
    if (!registry)
        return;
    registry->Register({"mp3", 10, [](const char16_t* path, const CSongProbe&) { return CMp3Info::IsMp3File(path); },
                        [](int drive, const char16_t* path) -> CSongInfo* { return new CMp3Info(drive, path, true); }});
    registry->Register(
        {"wave", 20, [](const char16_t* path, const CSongProbe&) { return CWaveInfo::IsWaveFile(path); },
         [](int drive, const char16_t* path) -> CSongInfo* { return new CWaveInfo(drive, path, true); }});
    registry->Register(
        {"ogg", 30, [](const char16_t* path, const CSongProbe&) { return COggVorbisInfo::IsOggFile(path); },
         [](int drive, const char16_t* path) -> CSongInfo* { return new COggVorbisInfo(drive, path, true); }});
    registry->Register(
        {"aiff", 40, [](const char16_t* path, const CSongProbe&) { return CAiffInfo::IsAiffFile(path); },
         [](int drive, const char16_t* path) -> CSongInfo* { return new CAiffInfo(drive, path, true); }});
    // M4A and AAC files only where the library allows them (the setting leaves the other movie-toolbox
    // files alone); movies only with video support.
    registry->Register({"quicktime", 50,
                        [](const char16_t* path, const CSongProbe& probe) {
                            // With m4aAllowed false, an .m4a or .aac name is refused before
                            // IsQuickTimeFile runs, so no notice is asked for.
                            return (probe.m4aAllowed || !IsM4AOrAACName(path)) &&
                                   CQtInfo::IsQuickTimeFile(path, probe.report, probe.videoAllowed);
                        },
                        [](int drive, const char16_t* path) -> CSongInfo* { return new CQtInfo(drive, path, true); }});
}
