#pragma once
// The ALSA library prints a line to stderr for every device it probes and cannot open (about 180 at a
// start on a desktop with PulseAudio or PipeWire). None of them is for the user: a device that fails to
// open is reported by the audio layer itself. The JACK client library likewise prints half a dozen lines
// when PortAudio probes for a JACK server that is not running, which is the usual desktop.

namespace platform {

// Thread: main, before the first use of ALSA (PortAudio's initialisation). Installs handlers that
// drop the ALSA and JACK libraries' messages. Calling it again does nothing more.
void QuietAlsaMessages();

}  // namespace platform
