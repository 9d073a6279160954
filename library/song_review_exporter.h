#pragma once
// CSongReviewExporter: writes history sessions to files a user opens elsewhere, one file per
// session, in "History Export" inside the support folder: a column-aligned text table (UTF-8 with
// byte-order mark, CR LF rows, the history table's columns), a CSV table, or an M3U playlist. The
// file is named after the session ("Set.txt", then "Set 1.txt", "Set 2.txt", ...) and is always a
// new file: an existing file or link under the name is never replaced or followed, and the file
// appears whole (written beside it, flushed to the disk, then linked in under its name).
//
// Sessions whose entries are not in memory wait until the history manager reports them loaded.
// Cells a spreadsheet would run as a formula are written with a leading apostrophe, and no M3U line
// is ever broken by a line break inside a path or title.
// Thread: main (ExportSessions takes the history manager's table lock; the pending list has its own).

#include "bus/message_dispatcher.h"
#include "foundation/lock.h"
#include "foundation/wide_string.h"

#include <string>
#include <vector>

class CSongReviewManager;
class CSongReviewSession;
class CSongReviewEntry;

class CSongReviewExporter : public CMessageReceiver {
public:
    enum Format { kText = 1, kCsv = 2, kM3u = 3 };

    explicit CSongReviewExporter(CSongReviewManager* manager);
    ~CSongReviewExporter() override;

    void SetFormat(int format) { m_format = format; }
    int GetFormat() const { return m_format; }
    // The folder the files go to; by default the support folder's "History Export" (made when missing).
    void SetExportFolder(const CWideString& folder) { m_folder = folder; }

    void ExportSessions(const std::vector<CSongReviewSession*>& sessions);
    // Returns: the path written, empty when nothing was (no name, no file, or waiting for entries).
    CWideString ExportSession(CSongReviewSession* session);
    // The first free name for the session's export, or empty without an export name.
    CWideString MakeExportPath(CSongReviewSession* session, int* attempt = nullptr);

    // The file contents of the three formats.
    std::string WriteText(CSongReviewSession* session);
    std::string WriteCsv(CSongReviewSession* session);
    std::string WriteM3u(CSongReviewSession* session);

    bool Receive(int message, intptr_t value, void* sender) override;
    int GetPendingCount();

private:
    CWideString GetFolder();
    bool IsWritten(CSongReviewEntry* entry);
    void Register(bool on);

    CSongReviewManager* m_manager;
    int m_format = kText;
    CLock m_pendingLock;
    std::vector<CSongReviewSession*> m_pending;
    bool m_registered = false;
    CWideString m_folder;
};
