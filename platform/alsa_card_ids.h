#pragma once
// The USB vendor and product ids of the ALSA sound card behind a PortAudio device, read from the
// kernel's /proc/asound/cardN/usbid. A PortAudio ALSA hardware device is named "<card>: <pcm> (hw:N,M)";
// a device defined in the ALSA configuration is found when its name equals a card's id
// (/proc/asound/cardN/id).

namespace platform {

// Thread: main. Returns: true and both ids when the device sits on a USB card.
bool GetAlsaDeviceUsbIds(const char* deviceName, int* vendor, int* product);

// Thread: main. Reads the card files below `root` instead of /proc/asound (null restores it); tests
// use it to stand in for cards the machine does not have.
void SetAsoundRootForTesting(const char* root);

}  // namespace platform
