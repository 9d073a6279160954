#pragma once
// Text record files: settings-like files of the library (crate order, collapsed crates, library panel
// layout). The whole file is UTF-16 big-endian without a byte-order mark; lines end with a single
// line feed. A record is the line "[begin record]", one line "[name]value" per item, and the line
// "[end record]"; lines outside records are ignored. Names and values are not escaped, so a name
// cannot hold "]" and neither can hold a line feed or a zero unit; such items are refused when
// written, and so are empty names and values (reading would drop them).
// Writing goes to a temporary file beside the path ("<path>.tmp"), which CloseWrite flushes to disk
// and renames over the path: until then, and whenever the write fails or is abandoned, the file
// keeps its earlier records whole.
// Thread: one thread per manager and its file.

#include "foundation/container_list.h"
#include "foundation/wide_string.h"

#include <cstdio>

class CRecordItem {
public:
    CRecordItem(const CWideString& name, const CWideString& value) : m_name(name), m_value(value) {}
    virtual ~CRecordItem() = default;
    CWideString GetName() const { return m_name; }
    CWideString GetValue() const { return m_value; }

private:
    CWideString m_name;
    CWideString m_value;
};

class CRecordManager {
public:
    // Lines are read with this many units at most; a longer line is a damaged line.
    static constexpr int kLineCapacity = 2047;

    CRecordManager();
    explicit CRecordManager(const CWideString& path);
    virtual ~CRecordManager();
    CRecordManager(const CRecordManager&) = delete;
    CRecordManager& operator=(const CRecordManager&) = delete;

    // Closes any open file and sets the path.
    void SetPath(const CWideString& path);
    // Closes any open file (an unfinished write is dropped) and opens the path for reading, or a new
    // temporary file for writing.
    bool OpenForRead();
    bool OpenForWrite();
    void CloseRead();
    // Puts what was written in place of the file. Returns: false when the data could not all be
    // written; the file then stays as it was.
    bool CloseWrite();

    // Reads the next record's items. Items of lines that do not parse are skipped; a line longer than
    // kLineCapacity units is skipped whole and marks the file as damaged.
    // Returns: false at the end of the file or for a record without its end line (no items then).
    bool ReadRecord();
    // True once a line too long to be an item was skipped.
    bool HasDamage() const { return m_damaged; }

    // Exact, case-sensitive name searches; the found item becomes current.
    bool FindItem(const CWideString& name);
    bool FindNextItem(const CWideString& name);
    bool FirstItem();
    bool NextItem();
    // The current item's name or value; empty without a current item.
    CWideString GetName();
    CWideString GetValue();
    int GetItemCount() const { return m_items.GetCount(); }

    // Write nothing without an open file.
    void WriteBeginRecord();
    // Returns: false, writing nothing, for an item that could not be read back (see above).
    bool WriteItem(const CWideString& name, const CWideString& value);
    void WriteEndRecord();

private:
    enum class LineResult { kLine, kTooLong, kEnd };
    LineResult ReadLine(char16_t* line);
    void DeleteItems();
    void Close();
    static CRecordItem* ParseItem(const char16_t* line);

    CWideString TemporaryPath() const { return m_path + u".tmp"; }

    CWideString m_path;
    FILE* m_stream = nullptr;
    bool m_writing = false;
    CContainerList m_items;
    bool m_damaged = false;
};
