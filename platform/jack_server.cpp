#include "platform/jack_server.h"

#include <jack/jack.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kServerVariable = "JACK_DEFAULT_SERVER";
constexpr const char* kJackDefaultServer = "default";  // JACK's own name when the variable is not set

// Written once by HideJackServerFromPortAudio, while the process has one thread; read-only after it.
struct KeptEnvironment {
    bool hidden = false;
    std::string server;
    std::vector<char*> original;  // the environment's entries as they were, null-terminated
};

KeptEnvironment& Kept()
{
    static KeptEnvironment kept;
    return kept;
}

}  // namespace

void HideJackServerFromPortAudio()
{
    KeptEnvironment& kept = Kept();
    if (kept.hidden)
        return;
    // The entries are the process's own strings, which setenv leaves in place.
    for (char** entry = environ; entry && *entry; ++entry)
        kept.original.push_back(*entry);
    kept.original.push_back(nullptr);
    const char* server = std::getenv(kServerVariable);
    kept.server = server && *server ? server : kJackDefaultServer;
    const std::string nowhere = "nuvio-no-server-" + std::to_string(getpid());
    if (setenv(kServerVariable, nowhere.c_str(), 1) == 0)
        kept.hidden = true;
    else
        kept.original.clear();
}

jack_client_t* OpenJackClient(const char* clientName)
{
    jack_status_t status{};
    const KeptEnvironment& kept = Kept();
    if (!kept.hidden)
        return jack_client_open(clientName, JackNoStartServer, &status);
    return jack_client_open(clientName, jack_options_t(JackNoStartServer | JackServerName), &status,
                            kept.server.c_str());
}

char** ChildEnvironment()
{
    KeptEnvironment& kept = Kept();
    return kept.hidden ? kept.original.data() : environ;
}

}  // namespace platform
