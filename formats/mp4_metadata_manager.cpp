/*
 * Keeps an MP4 file as a tree of atoms, edits its metadata list and the program's own data atom in
 * memory, and writes the result as a new file. Open or OpenMemory parses the top level into
 * m_atoms, which the finders search and the setters change. List edits pass through
 * EnsureStructure and PutListAtom, which trade bytes with the "free" atom beside the list and mark
 * a resize once the movie atom's size differs from the file's. RewriteMovie shifts the chunk
 * offsets, renames a full copy into place and parses again, so atom pointers taken earlier are
 * dead afterwards.
 */
#include "formats/mp4_metadata_manager.h"

#include "formats/mp4_copier.h"
#include "metadata/tag_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QTVDR {

namespace {

// Total growth aimed at when the metadata structure is first added: new atoms and the "free" atom
// together.
constexpr uint64_t kStructureSize = 1024;

// "hdlr" of an iTunes metadata list: version and flags, pre-defined, "mdir", "appl", reserved, an
// empty name. Readers such as FFmpeg only take "ilst" items as iTunes items under this handler.
std::unique_ptr<CQtAtom> MakeMetadataHandler()
{
    // 25 = 4 (version and flags) + 4 (pre-defined) + 8 ("mdirappl") + 8 (reserved) + 1, the zero
    // that ends the empty name.
    uint8_t body[25] = {0};
    memcpy(body + 8, "mdirappl", 8);
    return CQtAtom::CreateAtom(FourCC("hdlr"), body, sizeof body);
}

}  // namespace

// Drops the old tree with its unsaved edits and both pending flags before anything can fail. If
// the file can't be opened, m_path is left empty, which makes EnsureStructure and RewriteMovie
// refuse.
bool CQtMetaDataManager::Open(const char* path)
{
    m_atoms.clear();
    m_parsed = false;
    m_isMP4 = false;
    m_structurePending = m_resizePending = false;
    m_path = path ? path : "";
    tag_files::RemoveStaleTemporary(path, tag_files::kStaleCopyAgeSeconds);
    if (!path || !m_file.Open(path)) {
        m_path.clear();
        return false;
    }
    return Parse();
}

// Leaves m_path empty, so the tree can be searched and read but list edits and rewrites return
// false.
bool CQtMetaDataManager::OpenMemory(const uint8_t* bytes, size_t size)
{
    m_atoms.clear();
    m_parsed = false;
    m_isMP4 = false;
    m_structurePending = m_resizePending = false;
    m_path.clear();
    m_file.OpenMemory(bytes, size);
    return Parse();
}

bool CQtMetaDataManager::Reparse()
{
    if (m_path.empty())
        return false;
    // The temporary string keeps the argument valid while Open assigns m_path.
    return Open(std::string(m_path).c_str());
}

// Walks the top-level atoms from offset 0. m_parsed becomes true only if every atom was read up to
// the end of the file and a "moov" exists; after a failure in the loop the atoms read so far stay
// in m_atoms, so callers must look at m_parsed and not at the tree.
bool CQtMetaDataManager::Parse()
{
    m_atoms.clear();
    m_parsed = false;
    m_sizesFit = true;
    uint8_t head[8];
    // Bytes 0..3 are the size of the first atom, so its type is compared at byte 4.
    m_isMP4 = m_file.ReadAt(0, head, 8) && memcmp(head + 4, "ftyp", 4) == 0;
    if (!m_isMP4)
        return false;
    uint64_t size = m_file.Size();
    uint64_t offset = 0;
    bool ok = true;
    while (offset < size) {
        std::unique_ptr<CQtAtom> atom = CreateAtomFromReader(m_file, offset, nullptr);
        if (!atom) {
            // Fewer than 8 bytes left: trailing junk that no reader can use.
            ok = false;
            break;
        }
        if (!atom->Read(m_file, offset, size)) {
            ok = false;
            break;
        }
        // The size the file gives: a damaged program atom drops children and shrinks in the tree.
        if (atom->GetFileSize() > size - offset)
            m_sizesFit = false;
        // The step is clamped to the end of the file: an atom at 900 of a 1000-byte file that
        // claims 500 bytes advances by 100 and ends the loop. The file still counts as parsed, but
        // the cleared m_sizesFit makes PrepareRewrite refuse it.
        offset += std::min(atom->GetFileSize(), size - offset);
        m_atoms.push_back(std::move(atom));
    }
    m_parsed = ok && FindTopLevelAtom(FourCC("moov"));
    return m_parsed;
}

// Searches inside each top-level atom as well, in file order, so the result can be a nested atom.
// A caller that needs a true top-level atom has to check that it has no parent.
CQtAtom* CQtMetaDataManager::FindTopLevelAtom(uint32_t type) const
{
    for (const auto& atom : m_atoms)
        if (CQtAtom* found = atom->FindAtomByType(type))
            return found;
    return nullptr;
}

// Follows only the direct path "moov", "udta", "meta", so a "meta" elsewhere, such as inside a
// track, is not taken for the file's list. A "udta" without one does not end the search.
CQtAtom* CQtMetaDataManager::FindMetaAtom() const
{
    for (const auto& atom : m_atoms) {
        if (atom->GetType() != FourCC("moov"))
            continue;
        for (size_t i = 0; i < atom->GetChildCount(); ++i) {
            CQtAtom* udta = atom->GetChild(i);
            if (udta->GetType() != FourCC("udta"))
                continue;
            for (size_t j = 0; j < udta->GetChildCount(); ++j)
                if (udta->GetChild(j)->GetType() == FourCC("meta"))
                    return udta->GetChild(j);
        }
    }
    return nullptr;
}

// Looks at direct children only: this atom is the reserve that list edits draw from, and it has to
// sit beside "ilst" for the two to balance within "meta".
CQtAtom* CQtMetaDataManager::FindFree(CQtAtom* meta) const
{
    if (!meta)
        return nullptr;
    for (size_t i = 0; i < meta->GetChildCount(); ++i)
        if (meta->GetChild(i)->GetType() == FourCC("free"))
            return meta->GetChild(i);
    return nullptr;
}

CQtMetaAtom* CQtMetaDataManager::FindItem(CQtAtom* meta, int kind) const
{
    uint32_t type = GetItemType(kind);
    if (!meta || !type)
        return nullptr;
    CQtAtom* ilst = meta->FindAtomByType(FourCC("ilst"));
    if (!ilst)
        return nullptr;
    for (size_t i = 0; i < ilst->GetChildCount(); ++i) {
        CQtAtom* item = ilst->GetChild(i);
        AtomClass c = item->GetClass();
        // The class is checked as well as the type because the cast below holds only for these
        // three classes; an atom of the right type but another class is passed over.
        if (item->GetType() == type && (c == AtomClass::kMeta || c == AtomClass::kArtwork || c == AtomClass::kUInt16))
            return static_cast<CQtMetaAtom*>(item);
    }
    return nullptr;
}

// Steps through the tree with each parent before its children: for A holding B and C, where B
// holds D, the order is A, B, D, C. With a root the walk ends after the root's last descendant;
// with a null root it goes on to the next top-level atom.
CQtAtom* CQtMetaDataManager::GetNextAtom(CQtAtom* atom, const CQtAtom* root) const
{
    if (!atom)
        return nullptr;
    if (atom->IsContainer() && atom->HasChildren())
        return atom->GetChild(0);
    while (atom) {
        // Tested before looking for a sibling, otherwise the walk would leave the subtree of the
        // root.
        if (atom == root)
            return nullptr;
        CQtAtom* parent = atom->GetParent();
        if (!parent) {
            for (size_t i = 0; i + 1 < m_atoms.size(); ++i)
                if (m_atoms[i].get() == atom)
                    return root ? nullptr : m_atoms[i + 1].get();
            return nullptr;
        }
        int index = parent->IndexOfChild(atom);
        if (index >= 0 && size_t(index) + 1 < parent->GetChildCount())
            return parent->GetChild(size_t(index) + 1);
        atom = parent;
    }
    return nullptr;
}

// ---- edits

void CQtMetaDataManager::MarkResized() { m_resizePending = true; }

// Adds whichever of "udta", "meta", "ilst" and "free" are absent and leaves existing ones alone.
// The change is in memory only, and m_structurePending stays set until the file is opened or
// parsed again.
void CQtMetaDataManager::CreateMetadataStructure()
{
    CQtAtom* moov = FindTopLevelAtom(FourCC("moov"));
    if (!moov || moov->GetParent())
        return;
    uint64_t before = moov->GetComputedSize();
    CQtAtom* udta = nullptr;
    for (size_t i = 0; i < moov->GetChildCount() && !udta; ++i)
        if (moov->GetChild(i)->GetType() == FourCC("udta"))
            udta = moov->GetChild(i);
    if (!udta) {
        moov->AddChild(CQtAtom::CreateAtom(FourCC("udta")));
        // The tree owns the atom once it is added, so the pointer is taken back from the tree.
        udta = moov->GetChild(moov->GetChildCount() - 1);
    }
    CQtAtom* meta = FindMetaAtom();
    if (!meta) {
        auto created = CQtAtom::CreateAtom(FourCC("meta"));
        // "meta" carries four bytes of version and flags between its header and its first child;
        // without them a reader would look for the children at the wrong place.
        uint8_t versionFlags[4] = {0};
        created->SetExtraHeader(versionFlags, 4);
        created->AddChild(MakeMetadataHandler());
        udta->AddChild(std::move(created));
        meta = FindMetaAtom();
    }
    if (!meta->FindAtomByType(FourCC("ilst")))
        meta->AddChild(CQtAtom::CreateAtom(FourCC("ilst")));
    if (!FindFree(meta)) {
        // Sizes must be current before they are compared. With nothing there beforehand the new
        // atoms take 8 ("udta") + 12 ("meta") + 33 ("hdlr") + 8 ("ilst") = 61 bytes, so "free"
        // gets 963 bytes, 955 of them payload, and the movie grows by exactly 1024. If the added
        // atoms leave no such room, "free" is a bare 8-byte header.
        moov->RecomputeSizes();
        uint64_t added = moov->GetComputedSize() - before;
        uint64_t freeSize = added + 8 < kStructureSize ? kStructureSize - added : 8;
        std::vector<uint8_t> zeros(freeSize - 8, 0);
        meta->AddChild(CQtAtom::CreateAtom(FourCC("free"), zeros.data(), zeros.size()));
    }
    moov->RecomputeSizes();
    m_structurePending = true;
}

// Gives the three atoms a list edit needs, creating them where absent. The pointers belong to the
// tree and last only until it is parsed again.
bool CQtMetaDataManager::EnsureStructure(CQtAtom** meta, CQtAtom** free, CQtAtom** ilst)
{
    if (!m_parsed || m_path.empty())
        return false;
    *meta = FindMetaAtom();
    *free = FindFree(*meta);
    *ilst = *meta ? (*meta)->FindAtomByType(FourCC("ilst")) : nullptr;
    if (!*meta || !*free || !*ilst) {
        CreateMetadataStructure();
        *meta = FindMetaAtom();
        *free = FindFree(*meta);
        *ilst = *meta ? (*meta)->FindAtomByType(FourCC("ilst")) : nullptr;
    }
    // The search for "ilst" goes deeper than one level, so its parent is checked: size taken from
    // "free" makes up for growth in the list only when both are children of the same "meta".
    return *meta && *free && *ilst && (*ilst)->GetParent() == *meta;
}

// Changes the payload by `delta` bytes and refills it with zeros. It can shrink to 0, which leaves
// the bare header in place, but a request below that is refused and changes nothing.
bool CQtMetaDataManager::ResizeFreeAtom(CQtAtom* free, int64_t delta)
{
    if (!free)
        return false;
    if (delta == 0)
        return true;
    int64_t size = int64_t(free->GetDataSize()) + delta;
    if (size < 0)
        return false;
    std::vector<uint8_t> zeros(size_t(size), 0);
    free->SetData(zeros.data(), zeros.size(), true);
    free->UpdateSizesUpward();
    return true;
}

// Number of bytes the list can grow by before the movie atom has to; the header of "free" is not
// counted. 0 stands both for a used-up and for an absent atom.
uint64_t CQtMetaDataManager::GetFreeRoom() const
{
    CQtAtom* free = FindFree(FindMetaAtom());
    return free ? free->GetDataSize() : 0;
}

// Replaces the first list atom of `type`, or removes it when `item` is null. Not suited to "----"
// items, which all share one type and are told apart by their labels.
bool CQtMetaDataManager::PutItem(uint32_t type, std::unique_ptr<CQtMetaAtom> item)
{
    CQtAtom *meta, *free, *ilst;
    if (!EnsureStructure(&meta, &free, &ilst))
        return false;
    CQtAtom* existing = nullptr;
    for (size_t i = 0; i < ilst->GetChildCount() && !existing; ++i)
        if (ilst->GetChild(i)->GetType() == type)
            existing = ilst->GetChild(i);
    return PutListAtom(free, ilst, existing, std::move(item));
}

// Puts `item` in place of `existing`; a null `existing` means add, a null `item` means remove. The
// sizes of `item` must be up to date on entry, since the growth is worked out from them.
bool CQtMetaDataManager::PutListAtom(CQtAtom* free, CQtAtom* ilst, CQtAtom* existing, std::unique_ptr<CQtAtom> item)
{
    if (!existing && !item)
        return true;
    int64_t growth = int64_t(item ? item->GetComputedSize() : 0) - int64_t(existing ? existing->GetComputedSize() : 0);
    // Example: a 34-byte item is replaced by one of 64 with 5 bytes free. The growth of 30 doesn't
    // fit, so "free" is enlarged by 62 to 67 bytes and gives 30 back below, leaving 37.
    if (growth > int64_t(free->GetDataSize())) {
        // The movie atom grows: by the need and some slack for later edits.
        int64_t more = growth + 32 + (existing ? 0 : 24);
        if (!ResizeFreeAtom(free, more))
            return false;
        MarkResized();
    }
    if (existing && item)
        ilst->ReplaceChild(existing, std::move(item));
    else if (existing)
        ilst->RemoveChild(existing);
    else
        ilst->AddChild(std::move(item));
    ilst->UpdateSizesUpward();
    // The opposite change to the list's, so that the movie atom keeps its size; a removal hands
    // its bytes back to "free". It can't run below zero because the room was checked or enlarged
    // above.
    ResizeFreeAtom(free, -growth);
    CQtAtom* moov = FindTopLevelAtom(FourCC("moov"));
    moov->RecomputeSizes();
    // Compared with the size on disk, not with the size before this edit, so growth from newly
    // created structure is noticed too.
    if (moov->GetComputedSize() != moov->GetFileSize())
        MarkResized();
    return true;
}

// Artwork and tempo are refused because their values are binary and have setters of their own. An
// empty text stores an item with an empty value; it does not remove the item.
bool CQtMetaDataManager::SetTextItem(const char* text, int kind)
{
    uint32_t type = GetItemType(kind);
    if (!text || !type || kind == kKindArtwork || kind == kKindTempo)
        return false;
    auto item = CQtMetaAtom::CreateItem(type);
    if (kind == kKindGenreNumber) {
        int number = FindGenreNumber(text);
        if (!number)
            return false;
        // The number is stored as 16 bits, high byte first. It is at most 126, so the high byte is
        // always 0: number 18 becomes 00 12 in hex.
        uint8_t value[2] = {0, uint8_t(number)};
        item->SetText(value, 2);
    } else {
        item->SetText(text, strlen(text));
    }
    return PutItem(type, std::move(item));
}

// The genre lives either as a number or as text, so the other form is removed first; otherwise the
// file could carry two genres that disagree. Removing an absent item succeeds, so the chain goes
// on.
bool CQtMetaDataManager::SetGenre(const char* text)
{
    if (!text)
        return false;
    if (FindGenreNumber(text))
        return RemoveItem(kKindGenreText) && SetTextItem(text, kKindGenreNumber);
    return RemoveItem(kKindGenreNumber) && SetTextItem(text, kKindGenreText);
}

namespace {

// The text of a free-form item's "mean" or "name" child (after its version and flags).
std::string FreeformLabel(CQtAtom* item, const char* type)
{
    for (size_t i = 0; i < item->GetChildCount(); ++i) {
        CQtAtom* child = item->GetChild(i);
        const std::vector<uint8_t>* payload = child->GetType() == FourCC(type) ? child->GetPayload() : nullptr;
        // A child whose payload isn't held in memory is passed over. A payload of 4 bytes or fewer
        // has no text after version and flags and gives an empty label.
        if (payload)
            return payload->size() > 4 ? std::string(payload->begin() + 4, payload->end()) : std::string();
    }
    return {};
}

// `head` is what precedes the text: 4 bytes of version and flags for "mean" and "name", 8 bytes of
// type code and locale for "data".
std::unique_ptr<CQtAtom> FreeformChild(const char* type, const std::vector<uint8_t>& head, const std::string& text)
{
    std::vector<uint8_t> bytes = head;
    bytes.insert(bytes.end(), text.begin(), text.end());
    return CQtAtom::CreateAtom(FourCC(type), bytes.data(), bytes.size());
}

}  // namespace

// Both labels must match, without regard to case, and neither argument may be null. The first
// match in list order wins.
CQtAtom* CQtMetaDataManager::FindFreeformItem(const char* mean, const char* name) const
{
    CQtAtom* meta = FindMetaAtom();
    CQtAtom* ilst = meta ? meta->FindAtomByType(FourCC("ilst")) : nullptr;
    for (size_t i = 0; ilst && i < ilst->GetChildCount(); ++i) {
        CQtAtom* item = ilst->GetChild(i);
        if (item->GetType() == FourCC("----") && !strcasecmp(FreeformLabel(item, "mean").c_str(), mean) &&
            !strcasecmp(FreeformLabel(item, "name").c_str(), name))
            return item;
    }
    return nullptr;
}

// An empty result can mean no such item, an unreadable or non-text value, or one over the limit:
// 4096 bytes include the 8 of type code and locale, which leaves 4088 for the text.
std::string CQtMetaDataManager::GetFreeformText(const char* mean, const char* name) const
{
    CQtAtom* item = FindFreeformItem(mean, name);
    CQtAtom* data = item ? item->FindAtomByType(FourCC("data")) : nullptr;
    std::vector<uint8_t> value;
    if (!data || data == item || data->GetDataSize() > 4096 || !data->ReadAllData(m_file, value) || value.size() < 8)
        return {};
    // Type code 1 (UTF-8) or 0 (implicit, as some writers leave it).
    const uint32_t code = ReadBE32(value.data()) & 0xFFFFFF;
    if (code != 1 && code != 0)
        return {};
    std::string text(value.begin() + 8, value.end());
    // Cuts the text at its first zero byte, for values stored with a terminator.
    text.resize(strnlen(text.c_str(), text.size()));
    return text;
}

// A null or empty text removes the item; if there is none, that counts as success. A replaced item
// takes the labels as spelled in this call, even where the old ones differed in case.
bool CQtMetaDataManager::SetFreeformText(const char* mean, const char* name, const char* text)
{
    if (!mean || !name)
        return false;
    CQtAtom *meta, *free, *ilst;
    if (!EnsureStructure(&meta, &free, &ilst))
        return false;
    CQtAtom* existing = FindFreeformItem(mean, name);
    std::unique_ptr<CQtAtom> item;
    if (text && *text) {
        item = CQtAtom::CreateAtom(FourCC("----"));
        item->AddChild(FreeformChild("mean", {0, 0, 0, 0}, mean));
        item->AddChild(FreeformChild("name", {0, 0, 0, 0}, name));
        item->AddChild(FreeformChild("data", {0, 0, 0, 1, 0, 0, 0, 0}, text));
        // PutListAtom reads the item's size, so it is summed here. With a mean of 10 bytes, a name
        // of 4 and a text of 5 it is 8 + 22 + 16 + 21 = 67.
        item->RecomputeSizes();
    }
    return PutListAtom(free, ilst, existing, std::move(item));
}

bool CQtMetaDataManager::RemoveItem(int kind)
{
    uint32_t type = GetItemType(kind);
    return type && PutItem(type, nullptr);
}

bool CQtMetaDataManager::SetTempo(double bpm)
{
    // Written as a negation so that NaN fails as well. The upper bound is tested before rounding,
    // so the result fits 16 bits; 120.5 is stored as 121.
    if (!(bpm >= 0) || bpm > 65535)
        return false;
    uint16_t value = uint16_t(lround(bpm));
    auto item = CQtUInt16MetaDataAtom::Create(FourCC("tmpo"), value);
    return PutItem(FourCC("tmpo"), std::move(item));
}

bool CQtMetaDataManager::GetArtworkOffset(int64_t* offset, uint64_t* size) const
{
    if (!m_parsed)
        return false;
    CQtAtom* covr = FindTopLevelAtom(FourCC("covr"));
    // A picture set by SetArtworkItem is a plain CQtMetaAtom, so it is turned away here until the
    // file has been written and parsed again.
    if (!covr || covr->GetClass() != AtomClass::kArtwork)
        return false;
    auto* art = static_cast<CQtArtworkAtom*>(covr);
    // A payload held in memory means the bytes aren't described by a place in the file, so no
    // offset is given.
    if (art->GetPictureOffset() < 0 || !art->GetDataAtom() || art->GetDataAtom()->GetPayload())
        return false;
    *offset = art->GetPictureOffset();
    *size = art->GetPictureSize();
    return true;
}

// Builds a complete new "covr" before touching the tree, so a failure while gathering the old
// pictures leaves the tree as it was.
bool CQtMetaDataManager::SetArtworkItem(const uint8_t* bytes, size_t length)
{
    if (!bytes || !length)
        return false;
    auto item = std::make_unique<CQtMetaAtom>(FourCC("covr"));
    item->AddChild(CQtAtom::CreateAtom(FourCC("data")));
    auto* data = item->GetChild(0);
    // The first 8 bytes are type code and locale; the code is stored high byte first, so only byte
    // 3 needs setting.
    std::vector<uint8_t> payload(8 + length, 0);
    // Type code 13 (JPEG) or 14 (PNG), as other tag editors write; 0 for anything else.
    if (length >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        payload[3] = 13;
    else if (length >= 8 && memcmp(bytes, "\x89PNG", 4) == 0)
        payload[3] = 14;
    memcpy(payload.data() + 8, bytes, length);
    data->SetData(payload.data(), payload.size(), true);
    // The file's other pictures (a back cover, say) stay behind the new one, which takes the first
    // place: the one shown.
    CQtAtom* meta = m_parsed ? FindMetaAtom() : nullptr;
    CQtAtom* ilst = meta ? meta->FindAtomByType(FourCC("ilst")) : nullptr;
    CQtAtom* old = nullptr;
    for (size_t i = 0; ilst && i < ilst->GetChildCount() && !old; ++i)
        if (ilst->GetChild(i)->GetType() == FourCC("covr"))
            old = ilst->GetChild(i);
    bool first = true;
    for (size_t i = 0; old && i < old->GetChildCount(); ++i) {
        CQtAtom* picture = old->GetChild(i);
        if (picture->GetType() != FourCC("data") || picture->IsContainer())
            continue;
        // The first old picture is the one being replaced and isn't carried over. The later ones
        // are copied with their own type code and locale.
        if (first) {
            first = false;
            continue;
        }
        std::vector<uint8_t> kept;
        if (!picture->ReadAllData(m_file, kept))
            return false;
        item->AddChild(CQtAtom::CreateAtom(FourCC("data"), kept.data(), kept.size()));
    }
    // Brings the item's size up to date, as PutListAtom works out the growth from it.
    item->UpdateSize();
    return PutItem(FourCC("covr"), std::move(item));
}

// ---- program data atom

bool CQtMetaDataManager::IsProgramAtom(CQtAtom* atom)
{
    if (!atom || atom->GetType() != FourCC("----") || !atom->FindAtomByType(FourCC("name")) ||
        !atom->FindAtomByType(FourCC("data")))
        return false;
    CQtAtom* mean = atom->FindAtomByType(FourCC("mean"));
    const std::vector<uint8_t>* payload = mean ? mean->GetPayload() : nullptr;
    // Only the start of "mean" is compared, after its 4 bytes of version and flags, so a longer
    // value with the same beginning matches too. Of "name" just the presence is required.
    size_t length = strlen(kProgramMean);
    return payload && payload->size() >= 4 + length && memcmp(payload->data() + 4, kProgramMean, length) == 0;
}

// Searches from the end, so the last one counts if the file has several. Only top-level atoms are
// tried, which keeps free-form items of the metadata list out.
CQtAtom* CQtMetaDataManager::FindProgramAtom() const
{
    for (size_t i = m_atoms.size(); i-- > 0;)
        if (IsProgramAtom(m_atoms[i].get()))
            return m_atoms[i].get();
    return nullptr;
}

// Returns the payload size without the header. 0 means absent or empty; ReadSubAtom returns false
// for an absent one.
uint64_t CQtMetaDataManager::GetSubAtomSize(uint32_t type) const
{
    CQtAtom* program = FindProgramAtom();
    CQtAtom* data = nullptr;
    for (size_t i = 0; program && i < program->GetChildCount() && !data; ++i)
        if (program->GetChild(i)->GetType() == FourCC("data"))
            data = program->GetChild(i);
    for (size_t i = 0; data && i < data->GetChildCount(); ++i)
        if (data->GetChild(i)->GetType() == type)
            return data->GetChild(i)->GetDataSize();
    return 0;
}

bool CQtMetaDataManager::ReadSubAtom(uint32_t type, std::vector<uint8_t>& out) const
{
    CQtAtom* program = FindProgramAtom();
    CQtAtom* data = nullptr;
    for (size_t i = 0; program && i < program->GetChildCount() && !data; ++i)
        if (program->GetChild(i)->GetType() == FourCC("data"))
            data = program->GetChild(i);
    if (!data)
        return false;
    for (size_t i = 0; i < data->GetChildCount(); ++i)
        if (data->GetChild(i)->GetType() == type)
            return data->GetChild(i)->ReadAllData(m_file, out);
    return false;
}

// Here "data" is a container and has no type code or locale before its children. The frame takes 8
// + 29 ("mean") + 23 ("name") + 8 ("data") = 68 bytes, and each payload adds its length plus an
// 8-byte header.
std::unique_ptr<CQtAtom> CQtMetaDataManager::BuildProgramAtom(const std::vector<QtAtomPayload>& payloads)
{
    auto program = CQtAtom::CreateAtom(FourCC("----"));
    std::vector<uint8_t> mean(4, 0);
    mean.insert(mean.end(), kProgramMean, kProgramMean + strlen(kProgramMean));
    std::vector<uint8_t> name(4, 0);
    name.insert(name.end(), kProgramName, kProgramName + strlen(kProgramName));
    program->AddChild(CQtAtom::CreateAtom(FourCC("mean"), mean.data(), mean.size()));
    program->AddChild(CQtAtom::CreateAtom(FourCC("name"), name.data(), name.size()));
    auto data = CQtAtom::CreateAtom(FourCC("data"));
    for (const QtAtomPayload& p : payloads)
        data->AddChild(CQtAtom::CreateAtom(p.type, p.bytes.data(), p.bytes.size()));
    program->AddChild(std::move(data));
    program->RecomputeSizes();
    return program;
}

// Replaces the sub-atom of the same type or adds a new one, creating the program atom if needed.
// Neither pending flag is set, so with `writeNow` false the change waits for the next rewrite and
// is lost if the file is parsed again before that.
bool CQtMetaDataManager::StoreSubAtom(const QtAtomPayload& payload, bool writeNow)
{
    if (!m_parsed || !payload.type)
        return false;
    CQtAtom* program = FindProgramAtom();
    if (program) {
        CQtAtom* data = nullptr;
        for (size_t i = 0; i < program->GetChildCount() && !data; ++i)
            if (program->GetChild(i)->GetType() == FourCC("data"))
                data = program->GetChild(i);
        if (!data)
            return false;
        auto sub = CQtAtom::CreateAtom(payload.type, payload.bytes.data(), payload.bytes.size());
        CQtAtom* old = nullptr;
        for (size_t i = 0; i < data->GetChildCount() && !old; ++i)
            if (data->GetChild(i)->GetType() == payload.type)
                old = data->GetChild(i);
        if (old)
            data->ReplaceChild(old, std::move(sub));
        else
            data->AddChild(std::move(sub));
        program->RecomputeSizes();
    } else {
        auto created = BuildProgramAtom({payload});
        // A new program atom goes to the end, where it moves none of the movie or media, but
        // before a closing padding atom: after "ftyp", "moov", "mdat", "free" it is inserted at
        // index 3.
        size_t at = m_atoms.size();
        if (at > 0 && m_atoms[at - 1]->GetClass() == AtomClass::kPadding)
            --at;
        m_atoms.insert(m_atoms.begin() + long(at), std::move(created));
    }
    return writeNow ? RewriteMovie() : true;
}

// ---- writing

bool CQtMetaDataManager::CommitStructure()
{
    // False here means there was nothing to write. A rewrite saves the whole tree and the parse
    // after it clears both flags, so one commit also settles the other.
    if (!m_structurePending)
        return false;
    return RewriteMovie();
}

bool CQtMetaDataManager::CommitResize()
{
    if (!m_resizePending)
        return false;
    return RewriteMovie();
}

// "mvex" inside the movie atom announces fragments, so it counts even if no "moof" stands at the
// top level.
bool CQtMetaDataManager::HasMovieFragments() const
{
    for (const auto& atom : m_atoms) {
        const uint32_t type = atom->GetType();
        if (type == FourCC("moof") || type == FourCC("mfra") || type == FourCC("sidx"))
            return true;
        if (type == FourCC("moov"))
            for (size_t i = 0; i < atom->GetChildCount(); ++i)
                if (atom->GetChild(i)->GetType() == FourCC("mvex"))
                    return true;
    }
    return false;
}

// Works out where each top-level atom will land and maps the chunk offsets to match. The tables
// are changed in memory, so after a failed write the tree has to be parsed again.
bool CQtMetaDataManager::PrepareRewrite()
{
    if (!m_parsed || !m_sizesFit)
        return false;
    // Old and new place of every top-level atom read from the file.
    struct Move {
        uint64_t from, size, to;
    };
    std::vector<Move> moves;
    uint64_t to = 0;
    bool moved = false;
    for (auto& atom : m_atoms) {
        atom->RecomputeSizes();
        if (atom->IsFromFile()) {
            moves.push_back({atom->GetOffset(), atom->GetFileSize(), to});
            moved |= atom->GetOffset() != to;
        }
        // Atoms not read from the file push the later ones back but get no entry of their own,
        // since no old offset can point into them.
        to += atom->GetComputedSize();
    }
    // Movie fragments address their samples by file offsets that no chunk-offset table holds (and
    // their index, "mfra" or "sidx", by offsets of the fragments): moving them would leave every
    // fragment pointing beside its media, so such a file is only written where nothing moves.
    if (moved && HasMovieFragments())
        return false;
    std::vector<CQtAtom*> tables;
    for (auto& atom : m_atoms)
        if (atom->GetType() == FourCC("moov")) {
            atom->FindAllAtoms(FourCC("stco"), tables);
            atom->FindAllAtoms(FourCC("co64"), tables);
        }
    for (CQtAtom* atom : tables) {
        if (atom->GetClass() != AtomClass::kChunkOffset)
            continue;
        auto* table = static_cast<CQtChunkOffsetDataAtom*>(atom);
        if (!table->IsLoaded()) {
            // With nothing moved, a table not yet loaded is already right as it stands in the
            // file.
            if (!moved)
                continue;
            if (!table->LoadTable(m_file))
                return false;
        }
        // Tables already loaded hold the offsets of the file as read; map them again from there.
        bool ok = table->RemapOffsets([&](uint64_t v) {
            // Example: "moov" at 32 grows from 1000 to 2024 bytes, so "mdat" moves from 1032 to
            // 2056 and offset 1500 becomes 1500 - 1032 + 2056 = 2524. An offset inside no listed
            // atom is kept.
            for (const Move& m : moves)
                if (v >= m.from && v - m.from < m.size)
                    return v - m.from + m.to;
            return v;
        });
        if (!ok)
            return false;
    }
    return true;
}

// Writes the whole tree to a temporary copy and renames it over the song, so a reader sees either
// the old file or the complete new one. On success the file is parsed again, which renews all
// offsets and clears the pending flags.
bool CQtMetaDataManager::RewriteMovie()
{
    if (m_path.empty())
        return false;
    // A symbolic link is written through: its target gets the new file, the link stays.
    const std::string target = tag_files::ResolveSongFile(m_path.c_str());
    // The tree describes the file as it was parsed: written over a file that another program has
    // changed since, its offsets would point beside the media. Such a write is refused, and the file
    // is read again for the next one.
    if (!m_file.IsUnchanged(target.c_str())) {
        Reparse();
        return false;
    }
    if (!PrepareRewrite())
        return false;
    const std::string temp = tag_files::TemporaryPathFor(target);
    struct stat st;
    if (stat(target.c_str(), &st) != 0)
        return false;
    int fd = tag_files::CreateTemporary(target);  // a stale copy of an earlier attempt is removed first
    if (fd < 0)
        return false;
    // The owner comes before the mode, because changing the owner of a file can clear its set-ID
    // bits.
    tag_files::KeepOwner(fd, st.st_uid, st.st_gid);
    if (fchmod(fd, st.st_mode & 07777) != 0) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    FILE* out = fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor has to be closed by hand; from then on fclose does it.
    if (!out) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    CQtAtomCopier copier(this);
    copier.SetDestination(out);
    while (copier.CopyStep()) {
    }
    // The data must be on disk before the rename, or a crash could leave the song's name on an
    // incomplete file.
    bool ok = !copier.HasError() && fflush(out) == 0 && fsync(fileno(out)) == 0;
    // Renamed while open: its lock keeps a read of the song from taking it for a stale copy.
    if (ok)
        ok = rename(temp.c_str(), target.c_str()) == 0;
    fclose(out);
    if (ok)
        tag_files::SyncFolderOf(target);
    if (!ok) {
        unlink(temp.c_str());
        // The tables may have been shifted in memory: read the file again so the tree matches it.
        Reparse();
        return false;
    }
    return Reparse();
}

// Builds a new file from the first `offset` bytes of the song, the whole patch, and the song's
// bytes beyond the patched range. For a 1000-byte song, offset 400 and a 100-byte patch, the tail
// starts at 500; a 700-byte patch gives 1100 bytes and no tail.
bool CQtMetaDataManager::WriteBack(const char* tempPath, const char* filePath, uint64_t offset)
{
    if (!tempPath || !filePath)
        return false;
    const std::string target = tag_files::ResolveSongFile(filePath);
    struct stat st;
    // An offset equal to the file size is allowed and appends the patch.
    if (stat(target.c_str(), &st) != 0 || uint64_t(st.st_size) < offset)
        return false;
    FILE* patch = fopen(tempPath, "rb");
    FILE* original = patch ? fopen(target.c_str(), "rb") : nullptr;
    if (!original) {
        if (patch)
            fclose(patch);
        return false;
    }
    const std::string temp = tag_files::TemporaryPathFor(target);
    int fd = tag_files::CreateTemporary(target);
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out && fd >= 0) {
        close(fd);
        unlink(temp.c_str());
    }
    bool ok = out != nullptr;
    if (ok) {
        tag_files::KeepOwner(fd, st.st_uid, st.st_gid);
        ok = fchmod(fd, st.st_mode & 07777) == 0;
    }
    std::vector<uint8_t> buffer(131072);
    // Copies `count` bytes (all that remain when negative) from `in`. Returns: the bytes copied, or -1.
    auto copy = [&](FILE* in, int64_t count) -> int64_t {
        int64_t done = 0;
        while (count < 0 || done < count) {
            size_t want = count < 0 ? buffer.size() : size_t(std::min<int64_t>(int64_t(buffer.size()), count - done));
            size_t got = fread(buffer.data(), 1, want, in);
            if (got > 0 && fwrite(buffer.data(), 1, got, out) != got)
                return -1;
            done += int64_t(got);
            // A short read is the end of the input or an error. At the end the count so far is
            // returned, so a caller that asked for a fixed number must compare it.
            if (got < want)
                return ferror(in) ? -1 : done;
        }
        return done;
    };
    // The file up to the offset, the new bytes, then whatever of the file lies beyond them.
    int64_t patched = -1;
    ok = ok && copy(original, int64_t(offset)) == int64_t(offset);
    ok = ok && (patched = copy(patch, -1)) >= 0;
    ok = ok && (uint64_t(st.st_size) <= offset + uint64_t(patched) ||
                (fseeko(original, off_t(offset + uint64_t(patched)), SEEK_SET) == 0 && copy(original, -1) >= 0));
    ok = ok && fflush(out) == 0 && fsync(fileno(out)) == 0;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (out)
        fclose(out);
    fclose(original);
    fclose(patch);
    if (!ok) {
        // Without a descriptor this call created no temporary, so there is none to remove.
        if (fd >= 0)
            unlink(temp.c_str());
        return false;
    }
    tag_files::SyncFolderOf(target);
    // The patch file is deleted only after the song is in place, so a failed write leaves it for
    // another try.
    if (unlink(tempPath) != 0)
        return false;
    // A copy, in case `filePath` points into m_path, which Open assigns.
    const std::string path = filePath;
    return Open(path.c_str());
}

}  // namespace QTVDR
