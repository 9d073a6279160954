#include "platform/alsa_messages.h"

#include <alsa/asoundlib.h>

namespace {

void DropMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

namespace platform {

void QuietAlsaMessages() { snd_lib_error_set_handler(&DropMessage); }

}  // namespace platform
