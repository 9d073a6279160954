/*
 * Parses an MP4 file into a tree of atoms, lets the tree be edited, and encodes atom headers and
 * chunk offset tables for writing. CreateAtomFromReader picks the class of each atom, ReadChildren
 * links it to its parent, and Read then parses the header and descends. Most payloads stay in the
 * file and are fetched through ReadData, which needs the file the tree was parsed from to be still
 * open. An edit does not bring every size up to date: UpdateSizesUpward or RecomputeSizes has to
 * run before headers are written.
 */
#include "formats/mp4_atoms.h"

#include "formats/mp4_items.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QTVDR {

namespace {

// Deeper trees than this are not MP4 files we can use; the limit keeps damaged input from exhausting
// the stack.
constexpr int kMaxDepth = 32;

bool IsTypeByte(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

// Doubles as the parser's check for damaged data: a type with other bytes makes ReadHeader fail.
// The byte 0xA9 is accepted only in first place, and a space anywhere but there.
bool IsValidType(uint32_t type)
{
    if (type == FourCC("----"))
        return true;
    uint8_t b[4] = {uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)};
    if (!(IsTypeByte(b[0]) || b[0] == 0xA9) || b[0] == ' ')
        return false;
    return IsTypeByte(b[1]) && IsTypeByte(b[2]) && IsTypeByte(b[3]);
}

// Counts the atom itself, so an atom without a parent has depth 1 and Read refuses the 33rd level.
int Depth(const CQtAtom* atom)
{
    int depth = 0;
    for (const CQtAtom* a = atom; a; a = a->GetParent())
        ++depth;
    return depth;
}

}  // namespace

// Each byte is widened to uint32_t before the shift; as a promoted int, a first byte of 0x80 or
// more would be shifted into the sign bit.
uint32_t ReadBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t ReadBE64(const uint8_t* p) { return uint64_t(ReadBE32(p)) << 32 | ReadBE32(p + 4); }
void WriteBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void WriteBE64(uint8_t* p, uint64_t v)
{
    WriteBE32(p, uint32_t(v >> 32));
    WriteBE32(p + 4, uint32_t(v));
}

// ---- CMp4File

CMp4File::~CMp4File() { Close(); }

bool CMp4File::Open(const char* path)
{
    Close();
    if (!path)
        return false;
    m_fd = open(path, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct stat st;
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return false;
    }
    // Size, device, inode and modification time are kept as the file's identity for IsUnchanged.
    m_size = uint64_t(st.st_size);
    m_device = uint64_t(st.st_dev);
    m_inode = uint64_t(st.st_ino);
    m_modified = st.st_mtim;
    return true;
}

bool CMp4File::IsUnchanged(const char* path) const
{
    struct stat st;
    if (m_fd < 0 || !path || stat(path, &st) != 0)
        return false;
    // A file that was replaced under the same path shows up by its inode even if size and time
    // agree. A memory source has no descriptor and so gives false.
    return uint64_t(st.st_dev) == m_device && uint64_t(st.st_ino) == m_inode && uint64_t(st.st_size) == m_size &&
           st.st_mtim.tv_sec == m_modified.tv_sec && st.st_mtim.tv_nsec == m_modified.tv_nsec;
}

void CMp4File::OpenMemory(const uint8_t* bytes, size_t size)
{
    Close();
    // The bytes are not copied, so they must outlive this object or the next Close. Null is
    // swapped for a non-null pointer because ReadAt recognises a memory source by m_memory being
    // set.
    m_memory = bytes ? bytes : reinterpret_cast<const uint8_t*>("");
    m_size = size;
}

void CMp4File::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_memory = nullptr;
    m_size = 0;
}

bool CMp4File::ReadAt(uint64_t offset, void* buffer, size_t count) const
{
    if (count == 0)
        return true;
    // Subtracting instead of adding keeps a huge offset or count from wrapping around. With a size
    // of 100, a read of 8 bytes at 96 fails because only 4 are left.
    if (offset > m_size || count > m_size - offset)
        return false;
    if (m_memory) {
        memcpy(buffer, m_memory + offset, count);
        return true;
    }
    if (m_fd < 0)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // pread may deliver less than asked, so the loop goes on until all bytes are there. A result
    // of 0 means the file has become shorter since Open; the read then fails, though part of the
    // buffer may be filled.
    while (count > 0) {
        ssize_t n = pread(m_fd, out, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += uint64_t(n);
        count -= size_t(n);
    }
    return true;
}

// ---- type rules

bool IsContainerType(uint32_t type)
{
    static const uint32_t kTypes[] = {FourCC("moov"), FourCC("trak"), FourCC("mdia"), FourCC("minf"), FourCC("stbl"),
                                      FourCC("udta"), FourCC("meta"), FourCC("ilst"), FourCC("----")};
    for (uint32_t t : kTypes)
        if (t == type)
            return true;
    return IsItemType(type) || IsTempoType(type);
}

// These bytes stand between the atom header and its children or table: version and flags for
// "meta", and for the offset tables also the entry count, which LoadTable reads at byte 4.
size_t ExtraHeaderSizeForType(uint32_t type)
{
    if (type == FourCC("meta"))
        return 4;
    if (type == FourCC("stco") || type == FourCC("co64"))
        return 8;
    return 0;
}

// ---- CQtAtom

CQtAtom::CQtAtom(uint32_t type, AtomClass kind) : m_type(type), m_class(kind) {}

CQtAtom::~CQtAtom() = default;

// With a length but no bytes the atom only reserves its size: m_size is 8 + length, while no
// payload is held in memory.
std::unique_ptr<CQtAtom> CQtAtom::CreateAtom(uint32_t type, const void* bytes, uint64_t length)
{
    auto atom = std::make_unique<CQtAtom>(type);
    atom->m_size = 8 + length;
    if (bytes && length) {
        atom->m_payload.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
        atom->m_inMemory = true;
    } else if (length == 0) {
        atom->m_inMemory = true;
    }
    atom->m_valid = true;
    return atom;
}

// Works out the size from the leaves up without storing it, unlike RecomputeSizes. A container
// with an 8-byte header, 4 extra bytes and children of 20 and 30 bytes gives 62.
uint64_t CQtAtom::GetComputedSize() const
{
    if (!m_container)
        return m_size;
    uint64_t size = GetHeaderSize() + m_extra.size();
    for (const auto& child : m_children)
        size += child->GetComputedSize();
    return size;
}

uint64_t CQtAtom::GetDataSize() const
{
    if (m_inMemory)
        return m_payload.size();
    if (m_container)
        return 0;
    // The extra header does not count as data: an "stco" atom of 40 bytes has 8 for the header and
    // 8 extra, which leaves 24 bytes, or six offsets.
    uint64_t size = m_size;
    uint64_t headers = GetHeaderSize() + m_extra.size();
    return size > headers ? size - headers : 0;
}

int CQtAtom::IndexOfChild(const CQtAtom* child) const
{
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i].get() == child)
            return int(i);
    return -1;
}

bool CQtAtom::IsDescendantOf(const CQtAtom* ancestor) const
{
    for (const CQtAtom* a = m_parent; a; a = a->m_parent)
        if (a == ancestor)
            return true;
    return false;
}

// Searches depth first and starts with the atom itself, so a call on an atom of the wanted type
// returns that atom.
CQtAtom* CQtAtom::FindAtomByType(uint32_t type)
{
    if (m_type == type)
        return this;
    for (auto& child : m_children) {
        if (child->m_type == type)
            return child.get();
        if (child->HasChildren())
            if (CQtAtom* found = child->FindAtomByType(type))
                return found;
    }
    return nullptr;
}

CQtAtom* CQtAtom::FindAtom(const char* type)
{
    if (!type || strnlen(type, 4) < 4)
        return nullptr;
    return FindAtomByType(FourCC(type));
}

// Takes at most one match from each direct child: searching "stbl" from "moov" gives the first one
// of each track. FindAllAtoms also collects further matches, even those nested inside a match.
void CQtAtom::FindAtoms(uint32_t type, std::vector<CQtAtom*>& out)
{
    for (auto& child : m_children) {
        if (child->m_type == type)
            out.push_back(child.get());
        else if (CQtAtom* found = child->FindAtomByType(type))
            out.push_back(found);
    }
}

void CQtAtom::FindAllAtoms(uint32_t type, std::vector<CQtAtom*>& out)
{
    for (auto& child : m_children) {
        if (child->m_type == type)
            out.push_back(child.get());
        child->FindAllAtoms(type, out);
    }
}

void CQtAtom::SetExtraHeader(const void* bytes, size_t length)
{
    m_extra.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
}

// Without `updateSize` the old m_size stays, and the caller has to set it before the header is
// written. The sizes of the ancestors are not touched in either case.
bool CQtAtom::SetData(const void* bytes, uint64_t length, bool updateSize)
{
    if (!bytes && length)
        return false;
    m_payload.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    m_inMemory = true;
    if (updateSize)
        SetSize(GetHeaderSize() + m_extra.size() + length);
    return true;
}

uint64_t CQtAtom::ReadData(const CMp4File& file, void* destination, uint64_t offset, uint64_t length) const
{
    uint64_t size = GetDataSize();
    if (offset >= size)
        return 0;
    // A request past the end is cut to what is there: 100 bytes asked at offset 10 of a 50-byte
    // payload give 40. A failed file read returns 0, not a partial count.
    length = std::min(length, size - offset);
    if (m_inMemory) {
        memcpy(destination, m_payload.data() + offset, length);
        return length;
    }
    return file.ReadAt(GetDataOffset() + offset, destination, length) ? length : 0;
}

bool CQtAtom::ReadAllData(const CMp4File& file, std::vector<uint8_t>& out) const
{
    out.resize(GetDataSize());
    return out.empty() || ReadData(file, out.data(), 0, out.size()) == out.size();
}

size_t CQtAtom::WriteHeader(uint8_t* buffer) const
{
    // A size field of 1 announces a 64-bit size after the type, so the buffer needs room for 16
    // bytes. An atom read with the wide form keeps it even if its size would now fit 32 bits.
    if (m_wide || m_size > 0xFFFFFFFFu) {
        WriteBE32(buffer, 1);
        WriteBE32(buffer + 4, m_type);
        WriteBE64(buffer + 8, m_size);
        return 16;
    }
    WriteBE32(buffer, uint32_t(m_size));
    WriteBE32(buffer + 4, m_type);
    return 8;
}

bool CQtAtom::AddChild(std::unique_ptr<CQtAtom> child) { return InsertChild(m_children.size(), std::move(child)); }

bool CQtAtom::InsertChild(size_t index, std::unique_ptr<CQtAtom> child)
{
    if (!child)
        return false;
    child->m_parent = this;
    child->m_valid = true;
    // An atom holds either a payload or children. The first child therefore drops the payload,
    // which would otherwise still be reported by GetDataSize.
    m_container = true;
    m_inMemory = false;
    m_payload.clear();
    m_children.insert(m_children.begin() + std::min(index, m_children.size()), std::move(child));
    UpdateSize();
    return true;
}

// Hands ownership to the caller. m_size still includes the removed child until the sizes are
// updated, and an atom left without children remains a container.
std::unique_ptr<CQtAtom> CQtAtom::RemoveChild(CQtAtom* child)
{
    int index = IndexOfChild(child);
    if (index < 0)
        return nullptr;
    std::unique_ptr<CQtAtom> out = std::move(m_children[size_t(index)]);
    m_children.erase(m_children.begin() + index);
    out->m_parent = nullptr;
    return out;
}

// A null replacement changes nothing and counts as success; a null `old` appends. On success the
// old atom is destroyed, so pointers to it or to its descendants must not be used afterwards. When
// `old` is not a child, the replacement is destroyed instead.
bool CQtAtom::ReplaceChild(CQtAtom* old, std::unique_ptr<CQtAtom> replacement)
{
    if (!replacement)
        return true;
    if (!old)
        return AddChild(std::move(replacement));
    int index = IndexOfChild(old);
    if (index < 0)
        return false;
    replacement->m_parent = this;
    replacement->m_valid = true;
    m_children[size_t(index)] = std::move(replacement);
    UpdateSize();
    return true;
}

void CQtAtom::SetSize(uint64_t size) { m_size = size; }

uint64_t CQtAtom::RecomputeSizes()
{
    if (!m_container)
        return m_size;
    uint64_t size = GetHeaderSize() + m_extra.size();
    for (auto& child : m_children)
        size += child->RecomputeSizes();
    m_size = size;
    return size;
}

void CQtAtom::UpdateSizesUpward()
{
    // Goes from the atom to the root because each parent's size includes that of the child just
    // updated.
    for (CQtAtom* a = this; a; a = a->m_parent)
        a->UpdateSize();
}

bool CQtAtom::ReadHeader(const CMp4File& file, uint64_t offset, uint64_t limit)
{
    uint8_t h[16];
    if (offset + 8 > limit || !file.ReadAt(offset, h, 8))
        return false;
    uint32_t size32 = ReadBE32(h);
    m_type = ReadBE32(h + 4);
    m_offset = offset;
    m_wide = false;
    uint64_t size = size32;
    if (size32 == 0) {
        size = limit - offset;  // runs to the end of its parent (of the file at the top)
    } else if (size32 == 1) {
        if (offset + 16 > limit || !file.ReadAt(offset + 8, h + 8, 8))
            return false;
        size = ReadBE64(h + 8);
        if (size < 16)
            return false;
        m_wide = true;
    } else if (size32 < 8) {
        return false;
    }
    if (!IsValidType(m_type))
        return false;
    if (size > limit - offset) {
        // A truncated file: only the media data may run past the end, and only at the top.
        if (!(m_type == FourCC("mdat") && !m_parent))
            return false;
    }
    // m_size follows later edits, while m_fileSize keeps the length found in the file, by which
    // ReadChildren steps to the next atom.
    m_size = size;
    m_fileSize = size;
    m_fromFile = true;
    return true;
}

void CQtAtom::LoadPayload(const CMp4File& file)
{
    uint64_t length = m_size - GetHeaderSize() - m_extra.size();
    // Payloads over 1 MiB stay in the file, as does one that cannot be read; ReadData then goes to
    // the file for them.
    if (length > (1u << 20))
        return;
    std::vector<uint8_t> bytes(length);
    if (file.ReadAt(GetDataOffset(), bytes.data(), length)) {
        m_payload = std::move(bytes);
        m_inMemory = true;
    }
}

bool CQtAtom::ReadChildren(const CMp4File& file, uint64_t start, uint64_t end, bool dataIsContainer)
{
    uint64_t next = start;
    while (next < end) {
        std::unique_ptr<CQtAtom> child = CreateAtomFromReader(file, next, this);
        if (!child) {
            m_hasError = true;
            return false;
        }
        CQtAtom* raw = child.get();
        // The parent is set before Read, which depends on it for the depth limit, for the rule on
        // oversized "mdat" atoms and for "mean" and "name". Since the child is already in the
        // list, one that fails to parse stays in the tree.
        raw->m_parent = this;
        m_children.push_back(std::move(child));
        bool container = dataIsContainer && raw->m_type == FourCC("data");
        if (!raw->Read(file, next, end, container)) {
            m_hasError = true;
            return false;
        }
        // A length of 0 would leave `next` where it is and repeat the same atom forever.
        if (raw->m_fileSize == 0)
            return false;
        next += raw->m_fileSize;
    }
    return next == end;
}

bool CQtAtom::Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer)
{
    m_valid = false;
    if (Depth(this) > kMaxDepth || !ReadHeader(file, offset, limit))
        return false;
    // A truncated "mdat" may claim more than the file holds, so the end is clamped: at offset 100
    // with a limit of 500, a size of 1000 still ends at 500.
    uint64_t end = offset + std::min(m_size, limit - offset);
    // Item types are containers only inside "ilst" (where the factory gives them their own classes):
    // QuickTime user data keeps plain text atoms under the same names.
    bool itemType = IsItemType(m_type) || IsTempoType(m_type);
    bool container = forceContainer || (IsContainerType(m_type) && !itemType);
    uint64_t payload = m_size - GetHeaderSize();
    // A container with 8 bytes of payload or fewer is kept as a leaf, and its children are not
    // parsed.
    if (container && payload >= 9) {
        size_t extra = ExtraHeaderSizeForType(m_type);
        if (m_type == FourCC("meta")) {
            // QuickTime files may leave out the version and flags: then a child header follows at once.
            uint8_t probe[8];
            // With version and flags present the first word is normally 0. Without them it is the
            // first child's size, say 33, and the next word is a valid type such as "hdlr".
            if (file.ReadAt(offset + GetHeaderSize(), probe, 8) && ReadBE32(probe) != 0 &&
                IsValidType(ReadBE32(probe + 4)))
                extra = 0;
        }
        m_extra.resize(extra);
        if (extra && !file.ReadAt(offset + GetHeaderSize(), m_extra.data(), extra))
            return false;
        m_container = true;
        if (!ReadChildren(file, offset + GetHeaderSize() + extra, end, m_class == AtomClass::kProgram))
            return false;
        m_valid = true;
        return true;
    }
    size_t extra = ExtraHeaderSizeForType(m_type);
    // A table too short for its extra header is still accepted here with m_extra left empty, and
    // LoadTable later refuses it.
    if (extra && payload >= extra) {
        m_extra.resize(extra);
        if (!file.ReadAt(offset + GetHeaderSize(), m_extra.data(), extra))
            return false;
    }
    m_valid = true;
    if (m_parent && m_parent->m_type == FourCC("----") && (m_type == FourCC("mean") || m_type == FourCC("name")))
        LoadPayload(file);
    return true;
}

// ---- CQtPaddingAtom

bool CQtPaddingAtom::Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool)
{
    uint8_t h[8];
    if (!file.ReadAt(offset, h, 8) || ReadBE32(h) != 0 || ReadBE32(h + 4) != 0)
        return false;
    // Eight zero bytes claim everything up to the limit, so a caller that steps by the atom's
    // length ends there.
    m_offset = offset;
    m_size = limit - offset;
    m_fileSize = m_size;
    m_fromFile = true;
    m_valid = true;
    return true;
}

// ---- CQtChunkOffsetDataAtom

bool CQtChunkOffsetDataAtom::LoadTable(const CMp4File& file)
{
    if (m_extra.size() != 8)
        return false;
    std::vector<uint8_t> bytes;
    if (!ReadAllData(file, bytes))
        return false;
    size_t width = Is64() ? 8 : 4;
    // The stored count is limited to what the payload can hold: a count of 1000 over 24 bytes of
    // 32-bit entries gives 6. This also bounds the allocation for a damaged count.
    uint64_t count = std::min<uint64_t>(ReadBE32(m_extra.data() + 4), bytes.size() / width);
    m_offsets.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_offsets[i] = Is64() ? ReadBE64(&bytes[i * 8]) : ReadBE32(&bytes[i * 4]);
    // Keep any bytes after the counted entries as they were.
    m_payload = std::move(bytes);
    m_inMemory = true;
    m_loaded = true;
    return true;
}

// Writes into the payload kept by LoadTable, so `values` must not have more entries than that
// payload holds. m_offsets and the entry count in m_extra stay as they are.
bool CQtChunkOffsetDataAtom::Encode(const std::vector<uint64_t>& values)
{
    if (!m_loaded)
        return false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (Is64()) {
            WriteBE64(&m_payload[i * 8], values[i]);
        } else {
            // All 32-bit values are checked before the first one is written, so an offset of 4 GiB
            // or more fails with the table unchanged.
            if (values[i] > 0xFFFFFFFFu)
                return false;
        }
    }
    if (!Is64())
        for (size_t i = 0; i < values.size(); ++i)
            WriteBE32(&m_payload[i * 4], uint32_t(values[i]));
    return true;
}

// ---- factory

std::unique_ptr<CQtAtom> CreateAtomFromReader(const CMp4File& file, uint64_t offset, CQtAtom* parent)
{
    uint8_t h[8];
    if (!file.ReadAt(offset, h, 8))
        return nullptr;
    uint32_t size32 = ReadBE32(h);
    uint32_t type = ReadBE32(h + 4);
    bool inList = parent && parent->GetType() == FourCC("ilst");
    if (size32 == 0 && type == 0 && !parent)
        return std::make_unique<CQtPaddingAtom>();
    // Tested ahead of IsItemType so that artwork gets its own class whatever that test says about
    // "covr".
    if (type == FourCC("covr") && inList)
        return std::make_unique<CQtArtworkAtom>(type);
    if (IsItemType(type) && inList)
        return std::make_unique<CQtMetaAtom>(type);
    if (IsTempoType(type) && inList)
        return std::make_unique<CQtUInt16MetaDataAtom>(type);
    if (type == FourCC("----") && !parent) {
        const std::vector<uint8_t>& signature = CQtVorlanAtom::Signature();
        std::vector<uint8_t> bytes(signature.size());
        // The comparison starts at the type field, past the 4 size bytes, so the atom is
        // recognised whatever its length. Without a match, a top-level "----" becomes a plain
        // atom.
        if (file.ReadAt(offset + 4, bytes.data(), bytes.size()) && bytes == signature)
            return std::make_unique<CQtVorlanAtom>();
    }
    if (type == FourCC("stco") || type == FourCC("co64"))
        return std::make_unique<CQtChunkOffsetDataAtom>(type);
    return std::make_unique<CQtAtom>(type);
}

}  // namespace QTVDR
