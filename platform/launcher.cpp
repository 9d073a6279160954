/*
 * Turns a path or web address into an xdg-open command line and starts it as a separate process.
 * The three opening functions check their text first and return false without starting anything
 * when it is refused; what passes goes to SpawnDetached as a single argument. A true result means
 * only that the process started, since its exit status is collected on another thread and dropped.
 */
#include "platform/launcher.h"

#include "platform/file_ops.h"
#include "platform/jack_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

bool SpawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return false;
    // These pointers borrow the strings in `argv`, which outlive the spawn call; the list must end
    // in a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child gets standard input, output and error only: an inherited descriptor would keep, for
    // example, a library file's advisory lock alive for as long as the opened application runs.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), platform::ChildEnvironment());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
        return false;
    // The thread outlives this call, so it holds its own copy of `pid`. Without the wait, each
    // finished child would stay a zombie; a wait cut short by a signal is repeated.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool IsOpenableURL(const std::string& url)
{
    auto startsWithNoCase = [&url](const char* prefix) {
        size_t i = 0;
        for (; prefix[i]; ++i) {
            if (i >= url.size() || tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        }
        return true;
    };
    size_t hostStart;
    if (startsWithNoCase("http://"))
        hostStart = 7;
    else if (startsWithNoCase("https://"))
        hostStart = 8;
    else
        return false;
    if (hostStart >= url.size() || url[hostStart] == '/' || url[hostStart] == '?' || url[hostStart] == '#')
        return false;
    static const std::string kAllowed = "-._~:/?#[]@!$&'()*+,;=%";
    // Spaces, control characters and non-ASCII bytes fail here, so they must arrive
    // percent-encoded.
    for (unsigned char c : url) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  kAllowed.find(static_cast<char>(c)) != std::string::npos;
        if (!ok)
            return false;
    }
    return true;
}

bool OpenPathWithDefaultApp(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    return SpawnDetached({"xdg-open", path});
}

bool RevealInFileManager(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::string folder = IsFolderNoFollow(path) ? path : ParentFolder(path);
    return SpawnDetached({"xdg-open", folder});
}

bool OpenURLInBrowser(const std::string& url)
{
    if (!IsOpenableURL(url))
        return false;
    return SpawnDetached({"xdg-open", url});
}

}  // namespace platform
