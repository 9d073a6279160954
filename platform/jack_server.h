#pragma once
// The JACK server of this process's own clients. PortAudio opens and activates a JACK client of its own
// at each initialisation whenever a JACK server runs, and JACK wakes that client in every period (a
// few hundred times a second) though the program plays only through ALSA devices.
// HideJackServerFromPortAudio, called first thing in main while the process has one thread, keeps the
// name of the server JACK_DEFAULT_SERVER named (or JACK's default) and points JACK_DEFAULT_SERVER at a
// server that does not exist, for the whole run: PortAudio finds no server, however often it is
// initialised. The program's own clients open the kept server by name, and programs it starts get the
// environment as it was. Without the call (tests) everything reads the environment as it is.
// Thread: HideJackServerFromPortAudio before any other thread starts; the rest on any thread.

using jack_client_t = struct _jack_client;  // as <jack/types.h> names it

namespace platform {

void HideJackServerFromPortAudio();

// A client of the program's JACK server; it never starts a server. Returns: null when none runs.
jack_client_t* OpenJackClient(const char* clientName);

// The environment for programs this one starts (as execve takes it).
char** ChildEnvironment();

}  // namespace platform
