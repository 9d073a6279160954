#include "metadata/song_entry_data.h"

#include "metadata/song_info.h"

#include "foundation/wstr.h"

CSongEntryData::CSongEntryData() = default;

CSongEntryData::CSongEntryData(CSongInfo* song) { CopyFromSongInfo(song); }

CSongEntryData::~CSongEntryData() = default;

bool CSongEntryData::CopyFromSongInfo(CSongInfo* song)
{
    if (!song)
        return false;
    // The song's stored buffers stay valid while the song-info lock keeps its setters out.
    CLock& lock = SongInfoLock();
    lock.Lock();
    SetData(kFieldLocation, song->GetText(kFieldLocation), false);
    SetData(kFieldFullPath, song->GetPath(), false);
    SetData(kFieldFileName, song->GetText(kFieldFileName), false);
    for (int id : {6, 7, 8, 9, 10, 13, 19, 20, 21, 22})
        SetData(id, song->GetText(id), false);
    SetData(kFieldCommentLanguage, song->GetRaw(kFieldCommentLanguage), false);
    for (int id : {64, 17, 14, 51, 23, 37})
        SetData(id, song->GetText(id), false);
    for (int id : {69, 68})
        SetData(id, song->GetRaw(id), false);
    // The size text is carried as the text it is, so that the history shows it and the change test
    // compares text with text.
    if (const char16_t* size = song->GetText(kFieldSizeText))
        SetData(kFieldSizeText, size, false);
    if (const char16_t* rounded = song->GetText(kFieldBPMRounded)) {
        int32_t bpm = WStrToInt(rounded);
        SetData(kFieldBPMRounded, &bpm, false);
    }
    double bpm = song->GetBPM();
    if (bpm != 0.0)
        SetData(kFieldBPM, &bpm, false);
    lock.Unlock();
    return true;
}
