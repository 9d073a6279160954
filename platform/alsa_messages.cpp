/*
 * Replaces the process-wide ALSA error handler and the JACK error and info callbacks with
 * functions that do nothing.
 */
#include "platform/alsa_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

namespace {

void DropMessage(const char*, int, const char*, int, const char*, ...) {}

void DropJackMessage(const char*) {}

}  // namespace

namespace platform {

void QuietAlsaMessages()
{
    snd_lib_error_set_handler(&DropMessage);
    jack_set_error_function(&DropJackMessage);
    jack_set_info_function(&DropJackMessage);
}

}  // namespace platform
