#pragma once
// The MP4 atom library: an in-memory view of an MP4/QuickTime file's tree of atoms (boxes). Leaf
// payloads stay in the file and are only located, except where a payload is loaded (the "mean" and
// "name" of freeform atoms, item values) or replaced in memory by an edit. Sizes and offsets are
// 64-bit, and atoms in the 64-bit size form are read and written back in that form.
//
// Which atoms are containers is decided by their type (moov, trak, mdia, minf, stbl, udta, meta, ilst,
// "----" and the metadata item types). Every atom read is validated: a size field of 2..7, a size
// beyond its parent (or, at the top, the file; only "mdat" may claim more) or a type with other bytes
// than letters, digits and spaces (the first byte may be 0xA9; "----" is allowed) fails the read, and
// one bad atom fails its whole top-level atom.
//
// Thread: one thread at a time per tree (the metadata manager serialises its users).

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace QTVDR {

constexpr uint32_t FourCC(const char* t)
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}
// The © sign as the first byte of iTunes item types.
constexpr uint32_t CopyrightFourCC(const char* t) { return 0xA9u << 24 | (FourCC(t) & 0xFFFFFF); }

// Random access to a file with 64-bit offsets (pread on a descriptor); no shared position.
class CMp4File {
public:
    CMp4File() = default;
    ~CMp4File();
    CMp4File(const CMp4File&) = delete;
    CMp4File& operator=(const CMp4File&) = delete;

    bool Open(const char* path);
    // Over bytes in memory (tests and the fuzz target use it); the bytes must outlive the reader.
    void OpenMemory(const uint8_t* bytes, size_t size);
    void Close();
    bool IsOpen() const { return m_fd >= 0 || m_memory; }
    uint64_t Size() const { return m_size; }
    // Returns: true when all `count` bytes at `offset` were read.
    bool ReadAt(uint64_t offset, void* buffer, size_t count) const;
    // Whether the file at `path` is still the one opened, as it was then (the same file, size and
    // modification time): false after another program changed or replaced it, and for bytes in memory.
    bool IsUnchanged(const char* path) const;

private:
    int m_fd = -1;
    uint64_t m_device = 0, m_inode = 0;
    struct timespec m_modified = {};
    const uint8_t* m_memory = nullptr;
    uint64_t m_size = 0;
};

enum class AtomClass { kPlain, kPadding, kMeta, kArtwork, kUInt16, kProgram, kChunkOffset };

class CQtAtom {
public:
    explicit CQtAtom(uint32_t type = 0, AtomClass kind = AtomClass::kPlain);
    virtual ~CQtAtom();
    CQtAtom(const CQtAtom&) = delete;
    CQtAtom& operator=(const CQtAtom&) = delete;

    // A new plain atom of `type` whose size is 8 + length, holding a copy of `bytes` when given.
    static std::unique_ptr<CQtAtom> CreateAtom(uint32_t type, const void* bytes = nullptr, uint64_t length = 0);
    // Reads the atom whose header starts at `offset` and, for containers, its descendants, within
    // [offset, limit). Returns: false for a damaged atom (the atom stays, marked not valid).
    virtual bool Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer = false);

    uint32_t GetType() const { return m_type; }
    AtomClass GetClass() const { return m_class; }
    bool IsValid() const { return m_valid; }
    // The size stored in the tree (what the header says, or what the last edit computed).
    uint64_t GetSize() const { return m_size; }
    // header + extra header + the children's computed sizes, or the stored size of a leaf.
    uint64_t GetComputedSize() const;
    uint64_t GetHeaderSize() const { return m_wide ? 16 : 8; }
    uint64_t GetExtraHeaderSize() const { return m_extra.size(); }
    // Payload bytes (after header and extra header): in-memory length, or size less the headers.
    uint64_t GetDataSize() const;
    // File offset at the last read (0 for a created atom) and where its payload starts.
    uint64_t GetOffset() const { return m_offset; }
    uint64_t GetDataOffset() const { return m_offset + GetHeaderSize() + GetExtraHeaderSize(); }
    // The stored size when the atom was read from the file (0 for a created atom).
    uint64_t GetFileSize() const { return m_fileSize; }
    bool IsFromFile() const { return m_fromFile; }

    CQtAtom* GetParent() const { return m_parent; }
    bool HasChildren() const { return !m_children.empty(); }
    // Read as a container, or given children: its size comes from its children, it has no payload.
    bool IsContainer() const { return m_container; }
    size_t GetChildCount() const { return m_children.size(); }
    CQtAtom* GetChild(size_t index) const { return index < m_children.size() ? m_children[index].get() : nullptr; }
    int IndexOfChild(const CQtAtom* child) const;
    bool IsDescendantOf(const CQtAtom* ancestor) const;

    // This atom when of `type`, else the first match in pre-order below it.
    CQtAtom* FindAtomByType(uint32_t type);
    // FindAtomByType with the first four characters of `type`; null for a null or shorter text.
    CQtAtom* FindAtom(const char* type);
    // For each direct child: the child when of `type`, else the first match inside it.
    void FindAtoms(uint32_t type, std::vector<CQtAtom*>& out);
    // Every atom of `type` at any depth, in pre-order.
    void FindAllAtoms(uint32_t type, std::vector<CQtAtom*>& out);

    // In-memory payload (null when the payload stays in the file).
    const std::vector<uint8_t>* GetPayload() const { return m_inMemory ? &m_payload : nullptr; }
    const std::vector<uint8_t>& GetExtraHeader() const { return m_extra; }
    void SetExtraHeader(const void* bytes, size_t length);
    // Replaces the payload by a copy of `bytes`; with `updateSize` the size follows. An empty payload
    // is allowed (a zero-length reserve or value).
    virtual bool SetData(const void* bytes, uint64_t length, bool updateSize);
    // Copies up to `length` payload bytes from `offset` in the payload (memory or file). Returns: the
    // bytes delivered (cut at the data size), or 0 on a read error.
    uint64_t ReadData(const CMp4File& file, void* destination, uint64_t offset, uint64_t length) const;
    // The whole payload. Returns: false when it could not be read.
    bool ReadAllData(const CMp4File& file, std::vector<uint8_t>& out) const;
    // Writes the header as it will be emitted (8 or 16 bytes). Returns: its length.
    size_t WriteHeader(uint8_t* buffer) const;

    bool AddChild(std::unique_ptr<CQtAtom> child);
    // Inserts before child `index` (at the end when past it).
    bool InsertChild(size_t index, std::unique_ptr<CQtAtom> child);
    // Unlinks `child` and hands it back.
    std::unique_ptr<CQtAtom> RemoveChild(CQtAtom* child);
    // Puts `replacement` where `old` stood and deletes `old`. Returns: false when `old` is not a child.
    bool ReplaceChild(CQtAtom* old, std::unique_ptr<CQtAtom> replacement);
    void SetSize(uint64_t size);
    // Stores the computed size of this atom only.
    void UpdateSize() { SetSize(GetComputedSize()); }
    // Stores the computed size of this atom and every container below it. Returns: the size.
    uint64_t RecomputeSizes();
    // UpdateSize on this atom and each of its ancestors.
    void UpdateSizesUpward();

protected:
    // Reads the header at `offset` and checks it against `limit`. Returns: false when invalid.
    bool ReadHeader(const CMp4File& file, uint64_t offset, uint64_t limit);
    // Reads children from `start` until `end`. Returns: false when a child failed.
    bool ReadChildren(const CMp4File& file, uint64_t start, uint64_t end, bool dataIsContainer);
    void LoadPayload(const CMp4File& file);

    uint32_t m_type;
    AtomClass m_class;
    uint64_t m_size = 8;
    uint64_t m_fileSize = 0;
    bool m_wide = false;  // 64-bit size form
    bool m_valid = false;
    bool m_hasError = false;
    bool m_fromFile = false;
    bool m_inMemory = false;
    bool m_container = false;
    uint64_t m_offset = 0;
    std::vector<uint8_t> m_extra;
    std::vector<uint8_t> m_payload;
    std::vector<std::unique_ptr<CQtAtom>> m_children;
    CQtAtom* m_parent = nullptr;

    friend std::unique_ptr<CQtAtom> CreateAtomFromReader(const CMp4File& file, uint64_t offset, CQtAtom* parent);
};

// Zero bytes that start where an atom header would and run to the end of the file.
class CQtPaddingAtom : public CQtAtom {
public:
    CQtPaddingAtom() : CQtAtom(0, AtomClass::kPadding) {}
    bool Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer) override;
};

// A chunk-offset table, "stco" (32-bit entries) or "co64" (64-bit entries).
class CQtChunkOffsetDataAtom : public CQtAtom {
public:
    explicit CQtChunkOffsetDataAtom(uint32_t type) : CQtAtom(type, AtomClass::kChunkOffset) {}
    bool Is64() const { return m_type == FourCC("co64"); }
    // Loads the table from the file. Entries beyond the atom's bytes are not loaded.
    bool LoadTable(const CMp4File& file);
    // The entries as read from the file (a remap changes only the payload that is written).
    const std::vector<uint64_t>& GetOffsets() const { return m_offsets; }
    // Sets every entry to map(entry as read) and re-encodes the payload. Returns: false when a value does not
    // fit a 32-bit table (nothing changes then).
    template <class Map>
    bool RemapOffsets(Map map);
    bool IsLoaded() const { return m_loaded; }

private:
    bool Encode(const std::vector<uint64_t>& values);
    std::vector<uint64_t> m_offsets;
    bool m_loaded = false;
};

template <class Map>
bool CQtChunkOffsetDataAtom::RemapOffsets(Map map)
{
    std::vector<uint64_t> values(m_offsets.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = map(m_offsets[i]);
    return Encode(values);
}

// Returns: a new atom of the class the header at `offset` calls for (not yet read), or null when no
// 8 bytes can be read there.
std::unique_ptr<CQtAtom> CreateAtomFromReader(const CMp4File& file, uint64_t offset, CQtAtom* parent);
bool IsContainerType(uint32_t type);
// Bytes that follow the header of `type` before its children or payload.
size_t ExtraHeaderSizeForType(uint32_t type);

uint32_t ReadBE32(const uint8_t* p);
uint64_t ReadBE64(const uint8_t* p);
void WriteBE32(uint8_t* p, uint32_t v);
void WriteBE64(uint8_t* p, uint64_t v);

}  // namespace QTVDR
