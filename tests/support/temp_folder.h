#pragma once
// A test's own temporary folder (nuvio_test::ScopedTempFolder) with paths as plain strings, and the
// option to point HOME and the XDG folders into it for the folder's lifetime, so that nothing of the
// real home is touched.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/scoped_temp.h"

class TempFolder {
public:
    TempFolder() : m_path(m_folder.Path().string()) {}

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME below this folder until it goes away.
    void UseAsHome()
    {
        std::string home = m_path + "/home";
        mkdir(home.c_str(), 0700);
        Set("HOME", home);
        Set("XDG_DATA_HOME", home + "/.local/share");
        Set("XDG_CONFIG_HOME", home + "/.config");
        Set("XDG_CACHE_HOME", home + "/.cache");
    }

private:
    void Set(const char* name, const std::string& value)
    {
        m_environment.push_back(std::make_unique<nuvio_test::ScopedEnv>(name, value));
    }

    nuvio_test::ScopedTempFolder m_folder;
    std::string m_path;
    // Destroyed first: the variables are restored before the folder is removed.
    std::vector<std::unique_ptr<nuvio_test::ScopedEnv>> m_environment;
};

inline void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
