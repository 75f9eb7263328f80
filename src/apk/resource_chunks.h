#pragma once

// Building blocks shared by the readers of Android's binary resource files (the compiled
// AndroidManifest.xml and resources.arsc): little-endian fields, the one gate every chunk passes before
// any of its fields is read, and the string pool. Everything works on offsets into a byte view that the
// caller keeps alive; nothing here allocates in proportion to a count read from the file.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace korvantis::resources {

// Chunk types of ResourceTypes.h that the readers know.
inline constexpr std::uint16_t kStringPoolType = 0x0001;
inline constexpr std::uint16_t kTableType = 0x0002;
inline constexpr std::uint16_t kXmlType = 0x0003;
inline constexpr std::uint16_t kXmlStartNamespaceType = 0x0100;
inline constexpr std::uint16_t kXmlEndNamespaceType = 0x0101;
inline constexpr std::uint16_t kXmlStartElementType = 0x0102;
inline constexpr std::uint16_t kXmlEndElementType = 0x0103;
inline constexpr std::uint16_t kXmlCdataType = 0x0104;
inline constexpr std::uint16_t kXmlLastNodeType = 0x017f;
inline constexpr std::uint16_t kXmlResourceMapType = 0x0180;
inline constexpr std::uint16_t kTablePackageType = 0x0200;
inline constexpr std::uint16_t kTableTypeType = 0x0201;
inline constexpr std::uint16_t kTableTypeSpecType = 0x0202;

// Res_value data types that the readers tell apart.
inline constexpr std::uint8_t kValueNull = 0x00;
inline constexpr std::uint8_t kValueReference = 0x01;
inline constexpr std::uint8_t kValueAttribute = 0x02;
inline constexpr std::uint8_t kValueString = 0x03;
inline constexpr std::uint8_t kValueDynamicReference = 0x07;

// Header sizes of ResourceTypes.h that the table readers check.
inline constexpr std::uint16_t kTableHeader = 12;    // ResTable_header
inline constexpr std::uint16_t kPoolHeader = 28;     // ResStringPool_header
inline constexpr std::uint16_t kPackageHeader = 284; // ResTable_package without typeIdOffset (older tables)
inline constexpr std::uint16_t kTypeHeader = 24;     // ResTable_type up to the config's own size field
inline constexpr std::uint32_t kUtf8Flag = 0x100;    // ResStringPool_header::UTF8_FLAG

// Type chunk flags (ResTable_type), entry flags (ResTable_entry) and the "no entry" offsets.
inline constexpr std::uint8_t kFlagSparse = 0x01;
inline constexpr std::uint8_t kFlagOffset16 = 0x02;
inline constexpr std::uint16_t kEntryComplex = 0x0001;
inline constexpr std::uint16_t kEntryCompact = 0x0008;
inline constexpr std::uint32_t kNoEntry = 0xffffffffu;
inline constexpr std::uint16_t kNoEntry16 = 0xffff;

// The "no string" index (ResStringPool_ref of -1).
inline constexpr std::uint32_t kNoIndex = 0xffffffffu;

// Little-endian fields at `at`. The caller has checked that the bytes are inside `data`.
inline std::uint8_t u8_at(QByteArrayView data, qsizetype at)
{
    return std::uint8_t(data[at]);
}
inline std::uint16_t u16_at(QByteArrayView data, qsizetype at)
{
    return std::uint16_t(std::uint8_t(data[at]) | std::uint8_t(data[at + 1]) << 8);
}
inline std::uint32_t u32_at(QByteArrayView data, qsizetype at)
{
    return std::uint32_t(u16_at(data, at)) | std::uint32_t(u16_at(data, at + 2)) << 16;
}

// A chunk that passed chunk_at(): its bytes are data[offset, offset + size) and its header
// data[offset, offset + header_size), with 8 <= min header <= header_size <= size.
struct Chunk {
    qsizetype offset = 0;
    std::uint16_t type = 0;
    std::uint16_t header_size = 0;
    std::uint32_t size = 0;

    qsizetype body() const { return offset + header_size; }
    qsizetype end() const { return offset + qsizetype(size); }
};

// The gate of every chunk, as ResourceTypes.cpp's validate_chunk: the 8-byte chunk header at `at` lies
// before `end` (<= data.size()), its header size is at least `min_header` (>= 8) and at most its size,
// both are multiples of 4, and the whole chunk ends at or before `end`. Nothing otherwise. Since every
// accepted chunk is at least 8 bytes long, a walk that steps by `size` always advances.
std::optional<Chunk> chunk_at(QByteArrayView data, qsizetype at, qsizetype end, std::uint16_t min_header);

// A string pool chunk (ResStringPool_header), UTF-8 or UTF-16. read() checks the header, both index
// arrays and every string's length prefix and bytes against the strings area, so that at() and
// equals() later only need the index checked against count(). Holds offsets only: every call takes the
// same bytes that read() was given.
class StringPool
{
public:
    static std::optional<StringPool> read(QByteArrayView data, const Chunk &chunk);

    std::uint32_t count() const { return count_; }
    bool utf8() const { return utf8_; }

    // The string at `index`; nothing when the index is out of range.
    std::optional<QString> at(QByteArrayView data, std::uint32_t index) const;
    // Whether the string at `index` equals `text`, without decoding a string of another length.
    bool equals(QByteArrayView data, std::uint32_t index, QStringView text) const;

private:
    struct Span {
        qsizetype at = 0;        // first byte of the characters
        qsizetype bytes = 0;     // length of the characters in bytes
        qsizetype units = 0;     // the length in UTF-16 units the pool states
    };
    // Where the string at `index` lies, or nothing when its prefix or bytes leave the strings area.
    std::optional<Span> span(QByteArrayView data, std::uint32_t index) const;

    qsizetype index_at_ = 0;      // the uint32 offsets of the strings
    qsizetype strings_at_ = 0;    // the strings area, [strings_at_, strings_end_)
    qsizetype strings_end_ = 0;
    std::uint32_t count_ = 0;
    bool utf8_ = false;
};

} // namespace korvantis::resources
