/*
 * Runs desktop dialogs as child processes and turns the text they print into fonts, colours and
 * paths. The panel functions build an argument list, hand it to PlatformRunPanelProgram, which
 * blocks until the child ends, and parse the answer; they write their outputs only on success. The
 * caller's atomic slot links the thread that waits with the one that ends the panel: 0 means idle,
 * a positive value is the child's id, and -1 means ended. Nothing here turns -1 back into 0, so an
 * ended slot refuses later runs.
 */
#include "platform/native_panel.h"

#include "platform/jack_server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

constexpr size_t kMaxPanelOutput = 64 * 1024;
// What a panel's process id slot holds once the panel was asked to end.
constexpr pid_t kEndedPanel = -1;

}  // namespace

bool PlatformRunPanelProgram(const std::vector<std::string>& arguments, std::string* output, std::atomic<pid_t>* child)
{
    // Cleared before anything can fail, so a failed run leaves an empty string and not an earlier
    // answer.
    if (output)
        output->clear();
    if (arguments.empty())
        return false;
    // A panel ended before it started is not started.
    if (child && child->load() == kEndedPanel)
        return false;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy that dup2 makes on its
    // standard output survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in `arguments`, which outlive the spawn call, so nothing
    // is copied.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A process group of its own, so that ending the panel also ends whatever it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own process id; this is why kill(-pid)
    // below reaches the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), platform::ChildEnvironment());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading. With it open, read would never report the
    // end of the output and the loop would wait forever.
    close(fds[1]);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    if (child) {
        // An end asked for between the start and now finds no id to end: it is carried out here.
        pid_t none = 0;
        // Succeeds only when the slot holds 0. With any other value there the new panel is told to
        // end at once, so a slot serves one panel at a time and must start at 0.
        if (!child->compare_exchange_strong(none, pid))
            kill(-pid, SIGTERM);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Output past the limit is read and dropped. Leaving the loop instead would let the pipe
        // fill up and block the child in its write.
        if (text.size() < kMaxPanelOutput)
            text.append(buffer, std::min(size_t(n), kMaxPanelOutput - text.size()));
    }
    close(fds[0]);
    // Wait without reaping first, so the id cannot be reused while another thread may still end it.
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (child) {
        pid_t mine = pid;  // an ended panel stays ended
        // The id leaves the slot before waitpid gives it back to the system, so an end asked for
        // later finds no id to signal.
        child->compare_exchange_strong(mine, 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // A child killed by a signal, as PlatformEndPanel does, did not exit normally and so counts as
    // cancelled, whatever it had printed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    if (output)
        *output = std::move(text);
    return true;
}

void PlatformEndPanel(std::atomic<pid_t>* child)
{
    if (!child)
        return;
    // The exchange marks the slot as ended and fetches the id in one step, so a panel that is
    // starting either has its id seen here or finds the mark itself.
    const pid_t pid = child->exchange(kEndedPanel);
    // Only a positive id may be negated: for 0, kill would signal the caller's own process group,
    // and for -1 it would signal process 1.
    if (pid > 0)
        kill(-pid, SIGTERM);
}

std::vector<std::string> PlatformFontFamilies()
{
    // Asked of fontconfig's own tool, so the panel's thread never touches the text engine's caches.
    std::string listing;
    // The result can be ignored, since a failed run leaves the listing empty and the loop then
    // yields no names. No slot is passed, so an end asked for meanwhile takes effect when the
    // panel itself is about to start.
    PlatformRunPanelProgram({"fc-list", "--format=%{family}\\n"}, &listing);
    std::vector<std::string> names;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        // The last line has lost its line break in PlatformRunPanelProgram, so it ends where the
        // listing ends.
        if (end == std::string::npos)
            end = listing.size();
        // A family with translated names lists them separated by commas; the first is the family's own.
        std::string name = listing.substr(start, end - start);
        name = name.substr(0, name.find(','));
        // The answer separates its fields with "|", so a family holding one cannot be offered.
        if (!name.empty() && name.find('|') == std::string::npos)
            names.push_back(std::move(name));
        start = end + 1;
    }
    // Sorting brings equal names together, which std::unique needs to remove them; a family is
    // listed once for each of its font files.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool PlatformShowFontPanel(const std::string& font, int size, std::string* chosenFont, int* chosenSize,
                           std::atomic<pid_t>* child)
{
    // The preset goes first in the list and is skipped in the loop, so it appears once, and also
    // when it is not among the installed families.
    std::string values = font;
    for (const std::string& family : PlatformFontFamilies())
        if (family != font)
            values += "|" + family;
    std::string answer;
    if (!PlatformRunPanelProgram({"zenity", "--forms", "--title=Font", "--text=Choose a font", "--add-combo=Font",
                                  "--combo-values=" + values, "--add-entry=Size (" + std::to_string(size) + ")"},
                                 &answer, child))
        return false;
    // "family|size"; an empty field keeps the preset value.
    const size_t bar = answer.rfind('|');
    // An answer without a bar is taken as the family alone, and the size then keeps its preset.
    std::string family = bar == std::string::npos ? answer : answer.substr(0, bar);
    const std::string sizeText = bar == std::string::npos ? std::string() : answer.substr(bar + 1);
    if (family.empty() || family == " ")
        family = font;
    int points = size;
    if (!sizeText.empty()) {
        char* end = nullptr;
        const long parsed = std::strtol(sizeText.c_str(), &end, 10);
        // Text that does not start with a number, or a number outside 1 to 999, keeps the preset
        // size. Text after the digits is ignored: "14pt" gives 14.
        if (end != sizeText.c_str() && parsed >= 1 && parsed <= 999)
            points = int(parsed);
    }
    if (chosenFont)
        *chosenFont = family;
    if (chosenSize)
        *chosenSize = points;
    return true;
}

// Field 2 gives 9, field 1 gives 0, and any other value counts as regular, 5.
int PanelWeightFromStyle(int weightField) { return weightField == 2 ? 9 : weightField == 1 ? 0 : 5; }

// Undoes PanelWeightFromStyle for its three results: 9 gives 2, 0 gives 1 and 5 gives 0. The
// limits match those in PanelFaceName, so change them together.
int StyleWeightFromPanel(int panelWeight) { return panelWeight > 5 ? 2 : panelWeight <= 4 ? 1 : 0; }

std::string PanelFaceName(int panelWeight, bool italic)
{
    const char* weight = panelWeight > 5 ? "Bold" : panelWeight <= 4 ? "Light" : "Regular";
    if (!italic)
        return weight;
    // Regular italic is called just "Italic". Weight 9 gives "Bold Italic" and weight 5 gives
    // "Italic", the spellings that ParsePanelFace looks up.
    return panelWeight > 5 || panelWeight <= 4 ? std::string(weight) + " Italic" : "Italic";
}

bool ParsePanelFace(const std::string& name, int* panelWeight, bool* italic)
{
    // The order carries meaning: pairs of entries share a weight and the odd ones are italic.
    // "Light Italic" is entry 3, so it gives weight 0 and italic true.
    static const char* const kFaces[] = {"Regular", "Italic", "Light", "Light Italic", "Bold", "Bold Italic"};
    for (int i = 0; i < 6; ++i)
        if (name == kFaces[i]) {
            if (panelWeight)
                *panelWeight = i < 2 ? 5 : i < 4 ? 0 : 9;
            if (italic)
                *italic = i % 2 == 1;
            return true;
        }
    // An unknown name leaves both outputs untouched, which lets the face panel keep its preset.
    return false;
}

bool PlatformShowFontFacePanel(const PanelFont& preset, PanelFont* chosen, std::atomic<pid_t>* child)
{
    std::string families = preset.family;
    for (const std::string& family : PlatformFontFamilies())
        if (family != preset.family)
            families += "|" + family;
    const std::string face = PanelFaceName(preset.weight, preset.italic);
    // As with the families, the current face leads the list and is left out of the rest.
    std::string faces = face;
    for (const char* other : {"Regular", "Italic", "Light", "Light Italic", "Bold", "Bold Italic"})
        if (face != other)
            faces += std::string("|") + other;
    std::string answer;
    if (!PlatformRunPanelProgram({"zenity", "--forms", "--title=Font", "--text=Choose a font", "--add-combo=Font",
                                  "--combo-values=" + families, "--add-combo=Style", "--combo-values=" + faces,
                                  "--add-entry=Size (" + std::to_string(preset.size) + ")"},
                                 &answer, child))
        return false;
    // "family|face|size"; an empty field keeps the preset's value.
    PanelFont result = preset;
    // The fields are split off from the right. "Sans|Bold|14" first gives the size "14" and the
    // rest "Sans|Bold", then the face "Bold" (weight 9, upright) and the family "Sans".
    const size_t last = answer.rfind('|');
    const std::string sizeText = last == std::string::npos ? std::string() : answer.substr(last + 1);
    std::string rest = last == std::string::npos ? answer : answer.substr(0, last);
    const size_t middle = rest.rfind('|');
    if (middle != std::string::npos) {
        ParsePanelFace(rest.substr(middle + 1), &result.weight, &result.italic);
        rest = rest.substr(0, middle);
    }
    // A single space is treated as an empty choice too.
    if (!rest.empty() && rest != " ")
        result.family = rest;
    if (!sizeText.empty()) {
        char* end = nullptr;
        const long parsed = std::strtol(sizeText.c_str(), &end, 10);
        if (end != sizeText.c_str() && parsed >= 1 && parsed <= 999)
            result.size = int(parsed);
    }
    if (chosen)
        *chosen = result;
    return true;
}

bool ParsePanelColour(const std::string& text, uint32_t* rgb)
{
    unsigned r = 0, g = 0, b = 0;
    double a = 0;
    char tail = 0;
    // The %c after the closing bracket catches trailing text: it would raise the count to 5, or to
    // 4 in the second form, and the match fails. Alpha is read but not used.
    if (std::sscanf(text.c_str(), "rgba(%u,%u,%u,%lf)%c", &r, &g, &b, &a, &tail) == 4 ||
        std::sscanf(text.c_str(), "rgb(%u,%u,%u)%c", &r, &g, &b, &tail) == 3) {
        if (r > 255 || g > 255 || b > 255)
            return false;
    } else if (text.size() == 7 && text[0] == '#' &&
               text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        // "#336699" is read as one number and cut into the bytes 0x33, 0x66 and 0x99.
        const unsigned long value = std::strtoul(text.c_str() + 1, nullptr, 16);
        r = (value >> 16) & 0xFF;
        g = (value >> 8) & 0xFF;
        b = value & 0xFF;
    } else if (text.size() == 13 && text[0] == '#' &&
               text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        // Each channel has four digits, of which the upper byte is kept: in "#ffff80000000" the
        // channels become 0xFF, 0x80 and 0x00.
        r = unsigned(std::strtoul(text.substr(1, 4).c_str(), nullptr, 16) >> 8);
        g = unsigned(std::strtoul(text.substr(5, 4).c_str(), nullptr, 16) >> 8);
        b = unsigned(std::strtoul(text.substr(9, 4).c_str(), nullptr, 16) >> 8);
    } else {
        return false;
    }
    if (rgb)
        *rgb = (r << 16) | (g << 8) | b;
    return true;
}

bool PlatformShowColourPanel(uint32_t rgb, uint32_t* chosen, std::atomic<pid_t>* child)
{
    char preset[16];
    // The mask limits the number to six digits, so the text fits the buffer; 0x123 becomes
    // "#000123".
    std::snprintf(preset, sizeof preset, "#%06x", unsigned(rgb & 0xFFFFFF));
    std::string answer;
    if (!PlatformRunPanelProgram({"zenity", "--color-selection", "--title=Colour", std::string("--color=") + preset},
                                 &answer, child))
        return false;
    // An answer in none of the known forms gives false, just like a cancelled panel, and leaves
    // `chosen` as it was.
    return ParsePanelColour(answer, chosen);
}

bool PlatformShowFilePanel(bool folder, std::string* path, std::atomic<pid_t>* child)
{
    std::vector<std::string> arguments = {"zenity", "--file-selection"};
    if (folder) {
        arguments.push_back("--directory");
        arguments.push_back("--title=Select Location");
    }
    std::string answer;
    // Only an absolute path is accepted, so an empty answer or other text counts as cancelled.
    if (!PlatformRunPanelProgram(arguments, &answer, child) || answer.empty() || answer[0] != '/')
        return false;
    if (path)
        *path = std::move(answer);
    return true;
}

}  // namespace platform
