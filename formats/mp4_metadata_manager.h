#pragma once
// CQtMetaDataManager: the parsed top-level atoms of one MP4 file and every metadata change the program
// makes to it: text items, genre, tempo, cover art and the program's own data atom.
//
// Edits change the tree in memory. A "free" atom inside "moov"/"udta"/"meta" is the reserve: an item
// that grows takes its bytes from it, one that shrinks or goes gives them back, so the movie atom
// usually keeps its size. When the reserve is too small (it then grows by the need plus 32 bytes,
// plus 24 for a new item) or the file has no metadata structure yet (one of 1024 bytes is made), the
// movie atom grows and a rewrite is pending.
//
// Every write serialises the whole tree into the song's temporary copy (tag_files::CreateTemporary)
// beside the file (a link's target), moving every chunk offset
// ("stco" and "co64") by however far the top-level atom it points into moved, flushes it to disk and
// renames it over the file; the file is then parsed again. The file itself is never written in place,
// so an interrupted write leaves it as it was, and an edit anywhere (a program atom before the media
// data too) keeps the audio where its tables say.
//
// Thread: one thread at a time per manager; `Lock` serialises the track info and the tag writer.

#include "formats/mp4_atoms.h"
#include "formats/mp4_items.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QTVDR {

// One sub-atom of the program's data atom: its type and payload.
struct QtAtomPayload {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};

class CQtMetaDataManager {
public:
    CQtMetaDataManager() = default;
    virtual ~CQtMetaDataManager() = default;
    CQtMetaDataManager(const CQtMetaDataManager&) = delete;
    CQtMetaDataManager& operator=(const CQtMetaDataManager&) = delete;

    // Parses the file at `path` (UTF-8) when it starts with "ftyp". Returns: true when parsed.
    virtual bool Open(const char* path);
    // Over bytes in memory (the fuzz target and tests); nothing can be written then.
    bool OpenMemory(const uint8_t* bytes, size_t size);
    virtual void Close() {}
    bool Reparse();

    bool IsMP4() const { return m_isMP4; }
    bool IsParsed() const { return m_parsed; }
    // No top-level atom claims more bytes than the file holds.
    bool SizesFit() const { return m_sizesFit; }
    const std::string& GetPath() const { return m_path; }
    const CMp4File& GetFile() const { return m_file; }
    std::mutex& Lock() { return m_mutex; }

    size_t GetTopLevelCount() const { return m_atoms.size(); }
    CQtAtom* GetTopLevel(size_t index) const { return index < m_atoms.size() ? m_atoms[index].get() : nullptr; }
    // The first match of FindAtom over the top-level atoms in file order.
    CQtAtom* FindTopLevelAtom(uint32_t type) const;
    // The first "meta" directly inside the movie's own "udta" (or, failing that, anywhere in "moov").
    CQtAtom* FindMetaAtom() const;
    // The first item of `kind` inside "meta"'s item list.
    CQtMetaAtom* FindItem(CQtAtom* meta, int kind) const;
    // The atom after `atom` in file order; with `root` the walk ends at the first atom not below it.
    CQtAtom* GetNextAtom(CQtAtom* atom, const CQtAtom* root = nullptr) const;

    // ---- Edits in memory. Each makes the metadata structure first when the file has none.
    // Sets the text (UTF-8) of a text kind; the growth is measured from the item in the tree.
    bool SetTextItem(const char* text, int kind);
    // A genre of the ID3v1 list goes to "gnre" (and "©gen" goes), any other text to "©gen".
    bool SetGenre(const char* text);
    bool RemoveItem(int kind);
    // Free-form items ("----" with a mean and a name, as "com.apple.iTunes" "initialkey"): the text of
    // the first whose mean and name match (without ASCII case), empty without one; setting replaces
    // that item (or adds one), an empty text removes it.
    std::string GetFreeformText(const char* mean, const char* name) const;
    bool SetFreeformText(const char* mean, const char* name, const char* text);
    // "tmpo" = BPM rounded to an integer.
    bool SetTempo(double bpm);
    // Adds what is missing of "udta", "meta" (with its "mdir" handler), "ilst" and the reserve, 1024
    // bytes in all.
    void CreateMetadataStructure();
    bool ResizeFreeAtom(CQtAtom* free, int64_t delta);
    // The reserve's payload bytes (its room), 0 without one.
    uint64_t GetFreeRoom() const;
    // The file offset and size of the first cover picture. Returns: false without one.
    bool GetArtworkOffset(int64_t* offset, uint64_t* size) const;
    // Replaces (or adds) the cover picture in memory; the next write carries it. `bytes` are the
    // picture file's.
    bool SetArtworkItem(const uint8_t* bytes, size_t length);
    // SetArtworkItem, then the file is rewritten.
    bool SetArtwork(const uint8_t* bytes, size_t length) { return SetArtworkItem(bytes, length) && RewriteMovie(); }

    // ---- The program's data atom.
    static bool IsProgramAtom(CQtAtom* atom);
    // The last top-level program atom.
    CQtAtom* FindProgramAtom() const;
    // Payload size of the sub-atom of `type`, 0 when absent.
    uint64_t GetSubAtomSize(uint32_t type) const;
    bool ReadSubAtom(uint32_t type, std::vector<uint8_t>& out) const;
    // Stores one sub-atom in place of the one of its type, or after the others; a file without a
    // program atom gets one at its end (before trailing zero padding). With `writeNow` the file is
    // rewritten.
    bool StoreSubAtom(const QtAtomPayload& payload, bool writeNow);
    static std::unique_ptr<CQtAtom> BuildProgramAtom(const std::vector<QtAtomPayload>& payloads);
    bool WriteProgramAtom() { return RewriteMovie(); }

    // The program's sub-atoms by name: "anal" analysis, "gain" automatic tags, "mark" older markers,
    // "mrkr" markers, "grid" beat grid, "over" overview, "rvad" relative volume, "vida" video
    // association. A store puts the payload under the type its record names.
    uint64_t GetAnalysisSize() const { return GetSubAtomSize(FourCC("anal")); }
    uint64_t GetAutotagsSize() const { return GetSubAtomSize(FourCC("gain")); }
    uint64_t GetMarkersSize() const { return GetSubAtomSize(FourCC("mark")); }
    uint64_t GetMarkers2Size() const { return GetSubAtomSize(FourCC("mrkr")); }
    uint64_t GetBeatGridSize() const { return GetSubAtomSize(FourCC("grid")); }
    uint64_t GetOverviewSize() const { return GetSubAtomSize(FourCC("over")); }
    uint64_t GetRelativeVolumeSize() const { return GetSubAtomSize(FourCC("rvad")); }
    uint64_t GetVideoAssociationSize() const { return GetSubAtomSize(FourCC("vida")); }
    bool ReadAnalysis(std::vector<uint8_t>& out) const { return ReadSubAtom(FourCC("anal"), out); }
    bool ReadAutotags(std::vector<uint8_t>& out) const { return ReadSubAtom(FourCC("gain"), out); }
    bool ReadMarkers(std::vector<uint8_t>& out) const { return ReadSubAtom(FourCC("mark"), out); }
    bool ReadMarkers2(std::vector<uint8_t>& out) const { return ReadSubAtom(FourCC("mrkr"), out); }
    bool ReadBeatGrid(std::vector<uint8_t>& out) const { return ReadSubAtom(FourCC("grid"), out); }
    bool ReadOverview(std::vector<uint8_t>& out) const { return ReadSubAtom(FourCC("over"), out); }
    bool ReadRelativeVolume(std::vector<uint8_t>& out) const { return ReadSubAtom(FourCC("rvad"), out); }
    bool ReadVideoAssociation(std::vector<uint8_t>& out) const { return ReadSubAtom(FourCC("vida"), out); }
    bool StoreAnalysis(const QtAtomPayload& payload, bool writeNow) { return StoreSubAtom(payload, writeNow); }
    bool StoreAutotags(const QtAtomPayload& payload, bool writeNow) { return StoreSubAtom(payload, writeNow); }
    bool StoreMarkers(const QtAtomPayload& payload, bool writeNow) { return StoreSubAtom(payload, writeNow); }
    bool StoreMarkers2(const QtAtomPayload& payload, bool writeNow) { return StoreSubAtom(payload, writeNow); }
    bool StoreBeatGrid(const QtAtomPayload& payload, bool writeNow) { return StoreSubAtom(payload, writeNow); }
    bool StoreOverview(const QtAtomPayload& payload, bool writeNow) { return StoreSubAtom(payload, writeNow); }
    bool StoreRelativeVolume(const QtAtomPayload& payload, bool writeNow) { return StoreSubAtom(payload, writeNow); }
    bool StoreVideoAssociation(const QtAtomPayload& payload, bool writeNow) { return StoreSubAtom(payload, writeNow); }

    // ---- Writing.
    // The tree no longer matches the file's layout (the movie atom changed size or structure).
    bool HasPendingRewrite() const { return m_structurePending || m_resizePending; }
    // The metadata structure (udta, meta, ilst and the free reserve) was added and is not in the file yet.
    bool IsStructurePending() const { return m_structurePending; }
    bool CommitStructure();
    bool CommitResize();
    // Writes the whole tree into a temporary file and renames it over the file, then parses again.
    // Returns: false (file unchanged) on any failure.
    bool RewriteMovie();
    // Puts the bytes of the file at `tempPath` into the file at `filePath` from `offset` on (the
    // file grows when they reach past its end), through a new file beside it that replaces it in one
    // step, removes `tempPath` and opens `filePath` again. Returns: true when the copy succeeded and
    // the file parsed; false, the file unchanged, when either file cannot be read, the offset lies
    // beyond the file's end, or a write failed.
    bool WriteBack(const char* tempPath, const char* filePath, uint64_t offset);
    // Serialises the tree into `destination`, shifting chunk offsets as RewriteMovie does. Used by the
    // tag writer's step-wise copy through a copier; PrepareRewrite loads and shifts the tables.
    // Returns: false (nothing may be written) when an atom would move in a file of movie fragments.
    bool PrepareRewrite();
    // Whether the file holds movie fragments ("moof", their index "mfra" or "sidx", or "mvex").
    bool HasMovieFragments() const;

private:
    bool Parse();
    bool EnsureStructure(CQtAtom** meta, CQtAtom** free, CQtAtom** ilst);
    // Puts `item` in place of the first item of its type (or appends it; null removes the old one),
    // taking the size change from the reserve.
    bool PutItem(uint32_t type, std::unique_ptr<CQtMetaAtom> item);
    // Puts `item` in place of `existing` (either may be null) in the item list, the reserve giving or
    // taking the difference.
    bool PutListAtom(CQtAtom* free, CQtAtom* ilst, CQtAtom* existing, std::unique_ptr<CQtAtom> item);
    CQtAtom* FindFreeformItem(const char* mean, const char* name) const;
    CQtAtom* FindFree(CQtAtom* meta) const;
    void MarkResized();

    std::vector<std::unique_ptr<CQtAtom>> m_atoms;
    CMp4File m_file;
    std::string m_path;
    bool m_parsed = false;
    bool m_isMP4 = false;
    bool m_sizesFit = true;
    bool m_structurePending = false;
    bool m_resizePending = false;
    std::mutex m_mutex;
};

}  // namespace QTVDR
