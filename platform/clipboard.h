#pragma once
// The clipboard's text, as UTF-8. The window layer installs its SDL2 clipboard as the backend; until
// then (and in tests) an in-process clipboard holds the text, so copy and paste work inside the
// program.
// Thread: main.

#include <string>

namespace platform {

class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    // Returns: false when the clipboard could not be cleared.
    virtual bool Clear() = 0;
    // Returns: false when the text could not be put.
    virtual bool PutText(const std::string& utf8) = 0;
    // Returns: false when the clipboard holds no text.
    virtual bool GetText(std::string* utf8) = 0;
};

// The backend in use: the installed one, else the in-process clipboard.
ClipboardBackend& GetClipboard();
// Installs a backend the caller keeps alive; null goes back to the in-process clipboard.
void SetClipboardBackend(ClipboardBackend* backend);

}  // namespace platform
