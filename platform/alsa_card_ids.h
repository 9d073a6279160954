#pragma once
// The USB vendor and product ids of the ALSA sound card behind a PortAudio device, read from the
// kernel's /proc/asound/cardN/usbid. A PortAudio ALSA hardware device is named "<card>: <pcm> (hw:N,M)";
// a device defined in the ALSA configuration is found when its name equals a card's id
// (/proc/asound/cardN/id).

namespace platform {

// Thread: main. Returns: true and both ids when the device sits on a USB card.
bool GetAlsaDeviceUsbIds(const char* deviceName, int* vendor, int* product);

// Thread: any. The USB product id of the card whose short name (the text after " - " on its line of
// <root>/cards) equals `cardName`; the sequencer client of a USB MIDI device carries that name.
// Returns: 0 when no such card or no USB id is known.
int GetUsbProductIdForCardName(const char* cardName);

// Thread: main. Reads the card files below `root` instead of /proc/asound (null restores it); tests
// use it to stand in for cards the machine does not have.
void SetAsoundRootForTesting(const char* root);

}  // namespace platform
