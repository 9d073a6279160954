#pragma once
// CFileFind walks the entries of one folder, all of them ("*.*", or a plain path naming a folder) or
// only those whose names end with a suffix ("*.crate"). The entry a call makes current lags one step
// behind the directory read:
//
//   bool more = find.FindFile(pattern);
//   while (more) {
//       more = find.FindNextFile();
//       if (find.IsDots()) continue;
//       ... find.GetFileName(), find.GetFilePath(), find.IsDirectory() ...
//   }
//
// A search on a plain path is also the test whether a path exists and is a folder (FindFile, then
// IsDirectory). There are no alias files on this platform; symbolic links are entries of their own
// kind (not folders). Entries whose names are not UTF-8 are passed over: no UTF-16 path names them.
// Thread: one thread per object.

#include "foundation/wide_string.h"

#include <dirent.h>
#include <string>

class CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a search. Returns: true when there is a first entry, or when a plain path names a file.
    virtual bool FindFile(const char16_t* pattern);
    // Makes the read-ahead entry current and reads ahead to the next match.
    // Returns: false when the current entry is the last one (or there is none).
    virtual bool FindNextFile();
    void Close();

    virtual bool IsDots() const;
    virtual bool IsHidden() const;
    // True for folder entries, and for every entry of a plain-path search of a folder.
    bool IsDirectory() const;
    virtual CWideString GetFileName() const;
    // The folder (ending in "/" for pattern searches) followed by the name.
    virtual CWideString GetFilePath() const;
    virtual CWideString GetRoot() const;
    // Alias files do not exist here: always false, outputs untouched.
    bool IsAlias() const { return false; }
    bool ResolveAlias(char16_t** path, char16_t** name) const { return false; }

private:
    struct Entry {
        bool valid = false;
        bool isDirectory = false;
        std::string name;
    };
    bool ReadEntry(Entry* entry);

    DIR* m_dir = nullptr;
    Entry m_pending;
    Entry m_current;
    CWideString m_folder;
    CWideString m_suffix;
};
