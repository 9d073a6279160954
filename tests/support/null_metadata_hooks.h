#pragma once
// The song layer's hooks with every answer "nothing there": no tag-writing queue, no drive, no
// record, widths of 0, texts in code-unit order, no status shown. A test derives from it and answers
// what it watches.

#include "foundation/wstr.h"
#include "metadata/metadata_hooks.h"

class CNullMetadataHooks : public CMetadataHooks {
public:
    void ShowTagWriteStatus(const char16_t*) override {}
    bool HasTagWriteQueue() override { return false; }
    void QueueTagWrite(CSongInfo*, int) override {}
    int GetDriveIdForPath(const char16_t*) override { return 0; }
    char16_t* CopyDriveRoot(int) override { return nullptr; }
    void UpdateSongRecord(CSongInfo*) override {}
    int MeasureText(const char16_t*) override { return 0; }
    int CompareNatural(const char16_t* a, const char16_t* b) override
    {
        if (!a || !b)
            return a == b ? 0 : (a ? -1 : 1);
        return WStrCmp(a, b);
    }
};

// Installs `hooks` for the life of this object.
class ScopedMetadataHooks {
public:
    explicit ScopedMetadataHooks(CMetadataHooks* hooks) { SetMetadataHooks(hooks); }
    ~ScopedMetadataHooks() { SetMetadataHooks(nullptr); }
    ScopedMetadataHooks(const ScopedMetadataHooks&) = delete;
    ScopedMetadataHooks& operator=(const ScopedMetadataHooks&) = delete;
};
