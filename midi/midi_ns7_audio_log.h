#pragma once
// The NS7 family's audio debug log, "NS7_AUDIO_LOG.txt" in the support folder: lines about the
// controller's audio path (its dropout reports) gathered in a ring of 32 lines of at most 511 bytes and
// written out later by Drain. A 33rd line before a drain replaces the oldest line not yet written.
// The file is opened once per process for appending, with a banner; a file that grew beyond kMaxFileBytes
// is started anew instead of growing further.
// Thread: Write from any thread (the MIDI receive thread); Drain on the main thread (it writes the file).

#include <array>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

class CNS7AudioLog {
public:
    static constexpr int kLines = 32;
    static constexpr size_t kLineBytes = 512;
    static constexpr long kMaxFileBytes = 1 << 20;
    static constexpr char kBanner[] = "\n\n-------- New instance of FENK -------\n\n";

    // `path`: the log file (the support folder's NS7_AUDIO_LOG.txt unless given).
    explicit CNS7AudioLog(std::string path = std::string());
    ~CNS7AudioLog();
    CNS7AudioLog(const CNS7AudioLog&) = delete;
    CNS7AudioLog& operator=(const CNS7AudioLog&) = delete;

    // Adds one line (cut to 511 bytes; a line feed is added when it has none).
    void Write(const char* text);
    // Writes the pending lines, oldest first. Returns: how many were written.
    int Drain();
    int GetPending() const;

private:
    bool OpenFile();

    std::string m_path;
    FILE* m_file = nullptr;
    bool m_opened = false;
    mutable std::mutex m_lock;
    std::array<std::array<char, kLineBytes>, kLines> m_lines{};
    int m_read = 0;
    int m_write = 0;
    int m_pending = 0;
};

// The log of this process (opened by its first drain).
CNS7AudioLog& GetNS7AudioLog();
