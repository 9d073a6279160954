#pragma once
// Opening files, folders and web addresses with the user's default applications through xdg-open,
// started with posix_spawn (never through a shell); the child is reaped in the background.
// Thread: any (the callers use the main thread).

#include <string>
#include <vector>

namespace platform {

// Starts `argv[0]` (searched on PATH) with the arguments, without a shell, and does not wait for it.
// Returns: true when the program was started.
bool SpawnDetached(const std::vector<std::string>& argv);

// True for an absolute http or https address made only of characters an address may hold, with a
// host name.
bool IsOpenableURL(const std::string& url);

// Opens an absolute path (file or folder) with its default application. Relative paths are refused.
bool OpenPathWithDefaultApp(const std::string& path);

// Shows the item in the file manager: opens the folder that holds it.
bool RevealInFileManager(const std::string& path);

// Opens an http or https address in the user's browser. Returns: false for any other text.
bool OpenURLInBrowser(const std::string& url);

}  // namespace platform
