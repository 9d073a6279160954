#include "metadata/song_services.h"

#include <ctime>

namespace {
CSongServices g_services;
}

void SetSongServices(const CSongServices& services) { g_services = services; }

const CSongServices& GetSongServices() { return g_services; }

int32_t SongMillisecondTick()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    return int32_t(ms % 2000000000LL);
}
