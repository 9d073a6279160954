// Process entry of nuvio.
#include "app/shell.h"
#include "platform/jack_server.h"

int main(int argc, char** argv)
{
    // While the process has one thread: PortAudio is kept from the JACK server (the program's audio
    // devices are ALSA ones), the program's own MIDI clients still reach it.
    platform::HideJackServerFromPortAudio();
    return NuvioMain(argc, argv);
}
