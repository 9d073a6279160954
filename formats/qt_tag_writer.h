#pragma once
// The tag writers of MP4/M4A/AAC songs.
//
// CQtTagWriter turns the song's data into the sub-atoms of the program's data atom ("anal", "gain",
// "mark", "mrkr", "grid", "over", "rvad", "vida"), hands them to the song's metadata manager with the
// tempo and any pending text edits, and has the manager rewrite the file (temporary file renamed over
// it, chunk offsets moved with the media data). The single-kind writes store one or two sub-atoms
// and rewrite the file the same way; WriteExtra stores the pending cover picture.
//
// CQtXMLTagWriter serves songs whose data lives in the per-track XML sidecar: every write asks the
// sidecar handler to write it, and reports what the handler answered; a pending cover picture is
// copied beside the sidecar.
//
// Thread: the tag-writing queue's.

#include "formats/mp4_metadata_manager.h"
#include "metadata/tag_writer.h"

#include <vector>

class CQtInfo;
class CSongMarker;

class CQtTagWriter : public CTagWriter {
public:
    explicit CQtTagWriter(CQtInfo* song);
    ~CQtTagWriter() override;

    void RewriteStep() override;
    // False: the queue runs the full write through RewriteStep.
    bool WriteInPlace() override { return false; }
    bool WriteGain() override;
    bool WriteOverview() override;
    bool WriteMarkers() override;
    bool WriteExtra() override;
    void Close() override {}
    bool WriteVideoAssociation();
    bool WriteBeatGrid();
    // The song's BPM into the file's tempo item (written with the next rewrite); without a BPM the
    // item is removed. Returns: whether the item changed (false without a manager or a parsed file).
    bool UpdateTempo();

    // Payload builders (header of 44 bytes and body). Returns: false when the song has nothing to
    // store of that kind.
    static bool BuildOverview(CSongInfo* song, QTVDR::QtAtomPayload* out);
    static bool BuildAnalysis(CSongInfo* song, QTVDR::QtAtomPayload* out);
    static bool BuildAutotags(CSongInfo* song, QTVDR::QtAtomPayload* out);
    static bool BuildMarkers(CSongInfo* song, QTVDR::QtAtomPayload* out);
    static bool BuildMarkers2(CSongInfo* song, QTVDR::QtAtomPayload* out);
    static bool BuildBeatGrid(CSongInfo* song, QTVDR::QtAtomPayload* out);
    static bool BuildRelativeVolume(CSongInfo* song, QTVDR::QtAtomPayload* out);
    static bool BuildVideoAssociation(CSongInfo* song, QTVDR::QtAtomPayload* out);
    // One 19-byte entry of the older markers payload: start, end (32-bit big-endian), enabled byte,
    // repeat, colour (32-bit), kind byte, locked byte.
    static constexpr int kMarkerEntrySize = 19;
    static void PackMarkerEntry(CSongMarker* marker, uint8_t* entry);

private:
    // Stores the payloads the builders give (with `full`, also the tempo and the pending cover picture)
    // and rewrites the file. Returns: success.
    bool Store(std::initializer_list<bool (*)(CSongInfo*, QTVDR::QtAtomPayload*)> builders, bool full);

    CQtInfo* m_info;
};

class CQtXMLTagWriter : public CTagWriter {
public:
    explicit CQtXMLTagWriter(CQtInfo* song);

    void RewriteStep() override;
    // Both sidecars. Returns: whether the handler wrote them.
    bool WriteInPlace() override;
    bool WriteGain() override { return WriteInPlace(); }
    bool WriteOverview() override { return WriteInPlace(); }
    bool WriteMarkers() override { return WriteInPlace(); }
    // Copies the pending picture beside the sidecar as "<sidecar name>.jpg" or ".png" (no extension
    // for other pictures) and writes the sidecars again.
    bool WriteExtra() override;
    void Close() override {}
    bool ReplaceOriginal() override { return false; }

private:
    // Asks the handler to write both sidecars. Returns: whether it did.
    bool SendWrites();
    // Copies the pending picture beside the sidecar. Returns: false when there is none to copy or the
    // copy failed.
    bool CopyPicture();
};
