#pragma once
// Starting the python stand-ins of the tests and waiting for what they write.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace online_test {

// Waits for `done` with a patience of `seconds`, looking again every few milliseconds.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 30.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline std::string MakeTempFolder()
{
    char pattern[] = "/tmp/nuvio-online-XXXXXX";
    const char* folder = mkdtemp(pattern);
    return folder ? folder : "";
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// A process started with an argument vector; killed and reaped by its destructor.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        m_pid = fork();
        if (m_pid == 0) {
            // The stand-in goes with the test, and keeps its output out of the test's pipes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                dup2(quiet, 1);
                dup2(quiet, 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t m_pid = -1;
};

}  // namespace online_test
