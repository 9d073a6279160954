#include "formats/mp4_items.h"

#include "foundation/wstr.h"
#include "metadata/id3_genre.h"

#include <cctype>
#include <cstring>

namespace QTVDR {

const char kProgramMean[] = "com.vorlan.dravon";
const char kProgramName[] = "vorlan data";

namespace {

// Values larger than this are not loaded into memory (pictures are located, never loaded).
constexpr uint64_t kMaxLoadedValue = 1u << 20;

// The genre names that "gnre" numbers 1..126 stand for: the ID3v1 list with the Winamp extensions up
// to "Dance Hall".
constexpr int kMp4GenreCount = 126;

}  // namespace

uint32_t GetItemType(int kind)
{
    switch (kind) {
    case kKindAlbum:
        return CopyrightFourCC("xalb");
    case kKindArtwork:
        return FourCC("covr");
    case kKindAlbumArtist:
        return FourCC("aART");
    case kKindTempo:
        return FourCC("tmpo");
    case kKindComment:
        return CopyrightFourCC("xcmt");
    case kKindYear:
        return CopyrightFourCC("xday");
    case kKindGenreText:
        return CopyrightFourCC("xgen");
    case kKindComposer:
        return CopyrightFourCC("xwrt");
    case kKindDisc:
        return FourCC("disk");
    case kKindGenreNumber:
        return FourCC("gnre");
    case kKindGrouping:
        return CopyrightFourCC("xgrp");
    case kKindPurchaseDate:
        return FourCC("purd");
    case kKindRating:
        return FourCC("rtng");
    case kKindArtist:
        return CopyrightFourCC("xART");
    case kKindTitle:
        return CopyrightFourCC("xnam");
    case kKindTrack:
        return FourCC("trkn");
    default:
        return 0;
    }
}

bool IsItemType(uint32_t type)
{
    static const uint32_t kTypes[] = {FourCC("aART"),          FourCC("purd"),          FourCC("gnre"),
                                      FourCC("rtng"),          FourCC("disk"),          FourCC("trkn"),
                                      FourCC("covr"),          CopyrightFourCC("xART"), CopyrightFourCC("xalb"),
                                      CopyrightFourCC("xnam"), CopyrightFourCC("xgen"), CopyrightFourCC("xgrp"),
                                      CopyrightFourCC("xcmt"), CopyrightFourCC("xwrt"), CopyrightFourCC("xday")};
    for (uint32_t t : kTypes)
        if (t == type)
            return true;
    return false;
}

bool IsTempoType(uint32_t type) { return type == FourCC("tmpo"); }

std::string GenreName(int number)
{
    if (number < 1 || number > kMp4GenreCount)
        return {};
    char16_t* wide = CID3V2GenreFormatter::GetGenreName(number - 1);
    std::string name;
    for (const char16_t* c = wide; c && *c; ++c)
        name += char(*c);  // the list is ASCII
    delete[] wide;
    return name;
}

int FindGenreNumber(const char* text)
{
    if (!text)
        return 0;
    for (int number = 1; number <= kMp4GenreCount; ++number) {
        std::string name = GenreName(number);
        size_t i = 0;
        for (; i < name.size() && text[i]; ++i)
            if (tolower(uint8_t(name[i])) != tolower(uint8_t(text[i])))
                break;
        if (i == name.size() && text[i] == 0)
            return number;
    }
    return 0;
}

// ---- CQtMetaAtom

std::unique_ptr<CQtMetaAtom> CQtMetaAtom::CreateItem(uint32_t type)
{
    auto item = std::make_unique<CQtMetaAtom>(type);
    item->m_valid = true;
    item->AddChild(CQtAtom::CreateAtom(FourCC("data")));
    item->FindDataChild();
    return item;
}

void CQtMetaAtom::FindDataChild()
{
    m_data = nullptr;
    for (size_t i = 0; i < GetChildCount(); ++i)
        if (GetChild(i)->GetType() == FourCC("data")) {
            m_data = GetChild(i);
            return;
        }
}

bool CQtMetaAtom::Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool)
{
    m_valid = false;
    if (!ReadHeader(file, offset, limit))
        return false;
    uint64_t payload = m_size - GetHeaderSize();
    if (payload >= 9) {
        m_container = true;
        if (!ReadChildren(file, offset + GetHeaderSize(), offset + m_size, false))
            return false;
        FindDataChild();
    }
    m_valid = true;
    if (m_class != AtomClass::kArtwork)
        LoadValue(file);
    return true;
}

void CQtMetaAtom::LoadValue(const CMp4File& file)
{
    m_hasValue = false;
    m_value.clear();
    if (!m_data || m_data->GetDataSize() > kMaxLoadedValue)
        return;
    if (m_data->ReadAllData(file, m_value))
        m_hasValue = true;
    else
        m_value.clear();
}

bool CQtMetaAtom::SetText(const void* bytes, size_t length)
{
    if (!m_data || (!bytes && length))
        return false;
    std::vector<uint8_t> payload(8 + length, 0);
    payload[3] = m_type == FourCC("gnre") ? 0 : 1;
    if (length)
        memcpy(payload.data() + 8, bytes, length);
    m_data->SetData(payload.data(), payload.size(), true);
    m_value = payload;
    m_hasValue = true;
    UpdateSizesUpward();
    return true;
}

// ---- CQtArtworkAtom

bool CQtArtworkAtom::Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer)
{
    m_pictureOffset = -1;
    if (CQtMetaAtom::Read(file, offset, limit, forceContainer)) {
        if (m_data && m_data->GetDataSize() >= 8)
            m_pictureOffset = int64_t(m_data->GetDataOffset() + 8);
        return true;
    }
    // A cover whose contents cannot be read costs the file its picture, not its other items: once
    // the item's own header holds, it stays in the list as it stands in the file (a rewrite copies
    // its bytes unchanged), without a picture and marked not valid.
    if (!ReadHeader(file, offset, limit))
        return false;
    while (HasChildren())
        RemoveChild(GetChild(GetChildCount() - 1));
    m_container = false;
    m_hasError = false;
    m_data = nullptr;
    m_value.clear();
    m_hasValue = false;
    m_valid = false;
    return true;
}

uint64_t CQtArtworkAtom::GetPictureSize() const
{
    return m_data && m_data->GetDataSize() >= 8 ? m_data->GetDataSize() - 8 : 0;
}

// ---- CQtUInt16MetaDataAtom

std::unique_ptr<CQtUInt16MetaDataAtom> CQtUInt16MetaDataAtom::Create(uint32_t type, uint16_t value)
{
    auto item = std::make_unique<CQtUInt16MetaDataAtom>(type);
    item->m_valid = true;
    item->AddChild(CQtAtom::CreateAtom(FourCC("data")));
    item->FindDataChild();
    item->SetValue(value);
    return item;
}

bool CQtUInt16MetaDataAtom::Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool forceContainer)
{
    if (!CQtMetaAtom::Read(file, offset, limit, forceContainer))
        return false;
    if (m_hasValue && m_value.size() == 10)
        m_intValue = uint16_t(m_value[8] << 8 | m_value[9]);
    return true;
}

void CQtUInt16MetaDataAtom::SetValue(uint16_t value)
{
    m_intValue = value;
    if (!m_data)
        return;
    uint8_t payload[10] = {
        0, 0, 0, uint8_t(IsTempoType(m_type) ? 21 : 0), 0, 0, 0, 0, uint8_t(value >> 8), uint8_t(value)};
    m_data->SetData(payload, sizeof payload, true);
    m_value.assign(payload, payload + 10);
    m_hasValue = true;
    UpdateSizesUpward();
}

// ---- CQtVorlanAtom

const std::vector<uint8_t>& CQtVorlanAtom::Signature()
{
    static const std::vector<uint8_t> signature = [] {
        std::vector<uint8_t> s;
        auto put32 = [&](uint32_t v) {
            uint8_t b[4];
            WriteBE32(b, v);
            s.insert(s.end(), b, b + 4);
        };
        size_t meanLength = strlen(kProgramMean);
        put32(FourCC("----"));
        put32(uint32_t(12 + meanLength));
        put32(FourCC("mean"));
        put32(0);
        s.insert(s.end(), kProgramMean, kProgramMean + meanLength);
        put32(uint32_t(12 + strlen(kProgramName)));
        put32(FourCC("name"));
        put32(0);
        s.insert(s.end(), kProgramName, kProgramName + strlen(kProgramName));
        return s;
    }();
    return signature;
}

bool CQtVorlanAtom::Read(const CMp4File& file, uint64_t offset, uint64_t limit, bool)
{
    m_valid = false;
    // At the top level the atom may claim more than the file holds (a file cut inside it): it is
    // read as far as the file goes, and the manager notes the claim as a structure fault.
    uint8_t head[4];
    uint64_t headerLimit = limit;
    if (!m_parent && file.ReadAt(offset, head, 4) && ReadBE32(head) > 8 && ReadBE32(head) > limit - offset)
        headerLimit = offset + ReadBE32(head);
    if (!ReadHeader(file, offset, headerLimit))
        return false;
    m_container = true;
    // A child that cannot be read is dropped with the children after it (a damaged sub-atom takes
    // its whole "data" container along); what remains stays readable. The size read from the file
    // stays with GetFileSize, so the walk over the file goes on after the whole atom.
    if (!ReadChildren(file, offset + GetHeaderSize(), offset + std::min(m_size, limit - offset), true)) {
        auto dropFailed = [](CQtAtom* parent) {
            while (parent->HasChildren() && !parent->GetChild(parent->GetChildCount() - 1)->IsValid())
                parent->RemoveChild(parent->GetChild(parent->GetChildCount() - 1));
        };
        dropFailed(this);
        for (size_t i = 0; i < GetChildCount(); ++i)
            dropFailed(GetChild(i));
        RecomputeSizes();
    }
    m_valid = true;
    return true;
}

}  // namespace QTVDR
