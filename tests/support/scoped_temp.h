/*
 * Both classes act in the constructor and undo it in the destructor; copying is deleted so that
 * nothing is undone twice.
 */
#pragma once
// Test helpers: a temporary folder removed at the end of its scope, and an environment variable set
// for a scope and restored afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

namespace nuvio_test {

class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const char* prefix = "nuvio-test")
    {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable string; on
        // failure m_path stays empty.
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScopedTempFolder()
    {
        if (!m_path.empty()) {
            // With an error code, a failed removal does not throw out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    bool IsValid() const { return !m_path.empty(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // Copied before setenv, which may invalidate the pointer; an unset variable leaves m_saved
        // empty, unlike one set to "".
        if (const char* old = getenv(name))
            m_saved = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_saved)
            setenv(m_name.c_str(), m_saved->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

}  // namespace nuvio_test
