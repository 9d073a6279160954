#pragma once
// CPlayDataSession: what the play-data request documents need of one session of the playing
// history: the session's own fields, its loaded plays, which plays were sent already, and the
// release of the loaded plays once a document holds them. The history keeps the sessions; it hands
// them to CMetadataHandler::BuildHistoryRequest and BuildLiveRequest through this view.
// Thread: the caller's (the history's thread); the documents are built on it.

class CEntry;

class CPlayDataSession {
public:
    // The session's own fields (name, review times, comment, ids, edit and submit dates...).
    virtual CEntry* GetSessionEntry() = 0;
    // The loaded plays of the session, in play order.
    virtual int GetEntryCount() = 0;
    virtual CEntry* GetEntry(int index) = 0;
    virtual bool IsEntrySent(int index) = 0;
    virtual void MarkEntrySent(int index) = 0;
    // Drops the loaded plays (a history upload holds them only while its document is built).
    virtual void ReleaseEntries() = 0;

protected:
    ~CPlayDataSession() = default;
};
