#pragma once
// The system clipboard over SDL2: the clipboard backend the window installs while it exists, so that
// copy and paste reach other programs (on X11 the CLIPBOARD selection; SDL answers other programs'
// requests while the event loop runs).
// Thread: main.

#include "platform/clipboard.h"

namespace platform {

class SDLClipboard : public ClipboardBackend {
public:
    bool Clear() override;
    bool PutText(const std::string& utf8) override;
    bool GetText(std::string* utf8) override;
};

// Installs the SDL clipboard as the backend (the video subsystem must be running); Remove goes back to
// the in-process clipboard.
void InstallSDLClipboard();
void RemoveSDLClipboard();

}  // namespace platform
