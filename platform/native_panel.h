#pragma once
// The desktop's font, colour and file panels, shown by the `zenity` program (found on PATH, started
// with posix_spawn, never through a shell). Each call blocks until the user closes the panel, so it
// belongs on a worker thread. Cancel, a closed panel or a missing zenity give the empty result
// (false).
// Thread: any; `child` (may be null) receives the running panel's process id while it is shown, so
// another thread can end it with PlatformEndPanel; once ended it keeps saying so, and a panel run
// with it later (or starting at that moment) ends at once.

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Runs `arguments` (arguments[0] is the program) and reads what it writes on standard output (at
// most 64 KB), without the final line break. Returns: true when it ran and exited with status 0.
bool PlatformRunPanelProgram(const std::vector<std::string>& arguments, std::string* output,
                             std::atomic<pid_t>* child = nullptr);
// Asks the running panel to close (it then answers as cancelled), also one that is only starting.
void PlatformEndPanel(std::atomic<pid_t>* child);

// A font family from the installed ones and a size in points, preset to `font` and `size`.
bool PlatformShowFontPanel(const std::string& font, int size, std::string* chosenFont, int* chosenSize,
                           std::atomic<pid_t>* child = nullptr);

// A face for the font panel: weight on the panel's scale (0 light, 5 regular, 9 bold) and italic.
struct PanelFont {
    std::string family;
    int size = 12;
    int weight = 5;
    bool italic = false;
};
// The family, face (Regular, Light, Bold, each also Italic) and size, preset to `preset`. A form left
// unchanged keeps the preset's values.
bool PlatformShowFontFacePanel(const PanelFont& preset, PanelFont* chosen, std::atomic<pid_t>* child = nullptr);
// A text style's weight field (0 normal, 1 light, 2 bold) on the panel's scale, and back (above 5 bold,
// at most 4 light, else normal).
int PanelWeightFromStyle(int weightField);
int StyleWeightFromPanel(int panelWeight);
// The face's name in the panel ("Bold Italic", "Regular") and its weight and slant from a name.
std::string PanelFaceName(int panelWeight, bool italic);
bool ParsePanelFace(const std::string& name, int* panelWeight, bool* italic);
// A colour 0xRRGGBB, preset to `rgb`.
bool PlatformShowColourPanel(uint32_t rgb, uint32_t* chosen, std::atomic<pid_t>* child = nullptr);
// An existing file (`folder` false) or folder (the panel is titled "Select Location"); the UTF-8 path.
bool PlatformShowFilePanel(bool folder, std::string* path, std::atomic<pid_t>* child = nullptr);

// Parses the colour answers zenity gives ("rgb(r,g,b)", "rgba(r,g,b,a)", "#rrggbb", "#rrrrggggbbbb").
bool ParsePanelColour(const std::string& text, uint32_t* rgb);
// The installed font families (fontconfig's list), sorted, each once; empty when it cannot be had.
std::vector<std::string> PlatformFontFamilies();

}  // namespace platform
