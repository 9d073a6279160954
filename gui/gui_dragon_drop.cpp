#include "gui/gui_dragon_drop.h"

#include "metadata/song_info.h"

CGUIDragonDrop::~CGUIDragonDrop()
{
    for (DragonDropFile* file : m_files)
        delete file;
    for (CSongInfo* song : m_songs)
        song->Release();
}

void CGUIDragonDrop::AddSong(CSongInfo* song, CTurntableDecoder* source)
{
    if (!song)
        return;
    song->AddRef();
    m_songs.push_back(song);
    m_source = source;
}
