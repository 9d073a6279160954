/*
 * Keeps one program-wide set of services, which the setter replaces whole.
 */
#include "metadata/song_services.h"

namespace {
CSongServices g_services;
}

void SetSongServices(const CSongServices& services) { g_services = services; }

const CSongServices& GetSongServices() { return g_services; }
