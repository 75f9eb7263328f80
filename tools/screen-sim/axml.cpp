// The binary AndroidManifest.xml: reading an APK's package, split and label; writing the helper modes' one.

#include "axml.h"

#include <QList>
#include <QStringList>

#include <cstdint>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

constexpr std::uint16_t kChunkXml = 0x0003;
constexpr std::uint16_t kChunkStringPool = 0x0001;
constexpr std::uint16_t kChunkStartElement = 0x0102;
constexpr std::uint32_t kPoolUtf8 = 0x100;
constexpr std::uint32_t kNoIndex = 0xffffffffu;
constexpr std::uint8_t kTypeString = 0x03;

class Bytes {
public:
    explicit Bytes(const QByteArray &b) : m_b(b) {}
    qsizetype size() const { return m_b.size(); }
    bool has(qsizetype off, qsizetype len) const { return off >= 0 && len >= 0 && off <= m_b.size() - len; }
    std::uint8_t u8(qsizetype off) const { return static_cast<std::uint8_t>(m_b[off]); }
    std::uint16_t u16(qsizetype off) const { return std::uint16_t(u8(off) | u8(off + 1) << 8); }
    std::uint32_t u32(qsizetype off) const { return std::uint32_t(u16(off)) | std::uint32_t(u16(off + 2)) << 16; }
    const QByteArray &raw() const { return m_b; }

private:
    const QByteArray &m_b;
};

struct StringPool {
    QList<QString> strings;
    QString at(std::uint32_t index) const
    {
        return index < std::uint32_t(strings.size()) ? strings[qsizetype(index)] : QString();
    }
};

std::optional<StringPool> readStringPool(const Bytes &b, qsizetype chunk, qsizetype chunkSize)
{
    if (!b.has(chunk, 28))
        return std::nullopt;
    const std::uint32_t count = b.u32(chunk + 8);
    const std::uint32_t flags = b.u32(chunk + 16);
    const std::uint32_t stringsStart = b.u32(chunk + 20);
    const std::uint16_t headerSize = b.u16(chunk + 2);
    if (count > 1'000'000 || !b.has(chunk + headerSize, qsizetype(count) * 4) || stringsStart > chunkSize)
        return std::nullopt;
    const qsizetype dataStart = chunk + stringsStart;
    const qsizetype chunkEnd = chunk + chunkSize;
    StringPool pool;
    pool.strings.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const qsizetype off = dataStart + b.u32(chunk + headerSize + qsizetype(i) * 4);
        QString s;
        if (off < dataStart || off >= chunkEnd) {
            pool.strings.append(s);
            continue;
        }
        if (flags & kPoolUtf8) {
            // UTF-16 length then UTF-8 length, each one or two bytes (high bit = two-byte form).
            qsizetype p = off;
            auto readLen8 = [&](qsizetype &pos) -> qsizetype {
                if (pos >= chunkEnd)
                    return -1;
                qsizetype len = b.u8(pos++);
                if (len & 0x80) {
                    if (pos >= chunkEnd)
                        return -1;
                    len = ((len & 0x7f) << 8) | b.u8(pos++);
                }
                return len;
            };
            const qsizetype units = readLen8(p);
            const qsizetype bytes = readLen8(p);
            if (units >= 0 && bytes >= 0 && p + bytes <= chunkEnd)
                s = QString::fromUtf8(b.raw().constData() + p, bytes);
        } else {
            qsizetype p = off;
            if (p + 2 <= chunkEnd) {
                qsizetype len = b.u16(p);
                p += 2;
                if (len & 0x8000) {
                    if (p + 2 <= chunkEnd) {
                        len = ((len & 0x7fff) << 16) | b.u16(p);
                        p += 2;
                    } else {
                        len = -1;
                    }
                }
                if (len >= 0 && p + len * 2 <= chunkEnd) {
                    s.reserve(len);
                    for (qsizetype k = 0; k < len; ++k)
                        s.append(QChar(b.u16(p + k * 2)));
                }
            }
        }
        pool.strings.append(s);
    }
    return pool;
}

// The string value of an attribute: its raw value, or a typed value of kind string.
std::optional<QString> attributeString(const Bytes &b, qsizetype attr, const StringPool &pool)
{
    const std::uint32_t rawValue = b.u32(attr + 8);
    if (rawValue != kNoIndex)
        return pool.at(rawValue);
    if (b.u8(attr + 15) == kTypeString)
        return pool.at(b.u32(attr + 16));
    return std::nullopt;
}

} // namespace

std::optional<ManifestInfo> readBinaryManifest(const QByteArray &axml)
{
    const Bytes b(axml);
    if (!b.has(0, 8) || b.u16(0) != kChunkXml)
        return std::nullopt;
    const qsizetype docHeader = b.u16(2);
    const qsizetype docEnd = qMin<qsizetype>(b.size(), b.u32(4));
    std::optional<StringPool> pool;
    ManifestInfo info;
    bool sawRoot = false;

    qsizetype chunk = docHeader;
    while (chunk >= 0 && b.has(chunk, 8) && chunk + 8 <= docEnd) {
        const std::uint16_t type = b.u16(chunk);
        const std::uint16_t headerSize = b.u16(chunk + 2);
        const qsizetype size = b.u32(chunk + 4);
        if (size < 8 || headerSize < 8 || headerSize > size || chunk + size > docEnd)
            return std::nullopt;
        if (type == kChunkStringPool && !pool) {
            pool = readStringPool(b, chunk, size);
            if (!pool)
                return std::nullopt;
        } else if (type == kChunkStartElement) {
            if (!pool || !b.has(chunk, 36))
                return std::nullopt;
            const QString name = pool->at(b.u32(chunk + 20));
            const qsizetype attrBase = chunk + headerSize + b.u16(chunk + 24);
            const qsizetype attrSize = b.u16(chunk + 26);
            const qsizetype attrCount = b.u16(chunk + 28);
            if (attrSize < 20 || !b.has(attrBase, attrSize * attrCount) || attrBase + attrSize * attrCount > chunk + size)
                return std::nullopt;
            if (!sawRoot) {
                if (name != u"manifest")
                    return std::nullopt;
                sawRoot = true;
            }
            for (qsizetype a = 0; a < attrCount; ++a) {
                const qsizetype attr = attrBase + a * attrSize;
                const QString attrName = pool->at(b.u32(attr + 4));
                if (name == u"manifest" && attrName == u"package") {
                    if (auto v = attributeString(b, attr, *pool))
                        info.package = *v;
                } else if (name == u"manifest" && attrName == u"split") {
                    if (auto v = attributeString(b, attr, *pool))
                        info.split = *v;
                } else if (name == u"application" && attrName == u"label") {
                    info.label = attributeString(b, attr, *pool);
                }
            }
            if (name == u"application")
                break;
        }
        chunk += size;
    }
    if (!sawRoot)
        return std::nullopt;
    return info;
}

} // namespace screensim

namespace screensim {

namespace {

void put16(QByteArray &out, std::uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void put32(QByteArray &out, std::uint32_t v)
{
    put16(out, std::uint16_t(v & 0xffff));
    put16(out, std::uint16_t(v >> 16));
}

QByteArray stringPoolChunk(const QStringList &strings, bool utf8)
{
    QByteArray data;
    QList<std::uint32_t> offsets;
    for (const QString &s : strings) {
        offsets.append(std::uint32_t(data.size()));
        if (utf8) {
            const QByteArray u = s.toUtf8();
            auto putLen8 = [&data](qsizetype len) {
                if (len >= 0x80)
                    data.append(char(0x80 | ((len >> 8) & 0x7f)));
                data.append(char(len & 0xff));
            };
            putLen8(s.size());
            putLen8(u.size());
            data.append(u);
            data.append('\0');
        } else {
            if (s.size() >= 0x8000) {
                put16(data, std::uint16_t(0x8000 | (s.size() >> 16)));
                put16(data, std::uint16_t(s.size() & 0xffff));
            } else {
                put16(data, std::uint16_t(s.size()));
            }
            for (QChar c : s)
                put16(data, c.unicode());
            put16(data, 0);
        }
    }
    while (data.size() % 4)
        data.append('\0');
    const std::uint32_t headerSize = 28;
    const std::uint32_t stringsStart = headerSize + 4 * std::uint32_t(strings.size());
    QByteArray chunk;
    put16(chunk, kChunkStringPool);
    put16(chunk, headerSize);
    put32(chunk, stringsStart + std::uint32_t(data.size()));
    put32(chunk, std::uint32_t(strings.size()));
    put32(chunk, 0); // styles
    put32(chunk, utf8 ? kPoolUtf8 : 0);
    put32(chunk, stringsStart);
    put32(chunk, 0);
    for (std::uint32_t off : offsets)
        put32(chunk, off);
    chunk.append(data);
    return chunk;
}

struct Attr {
    std::uint32_t ns;
    std::uint32_t name;
    std::uint32_t value;
};

QByteArray startElement(std::uint32_t name, const QList<Attr> &attrs, bool typedOnly)
{
    QByteArray c;
    put16(c, kChunkStartElement);
    put16(c, 16);
    put32(c, 16 + 20 + 20 * std::uint32_t(attrs.size()));
    put32(c, 1);        // line number
    put32(c, kNoIndex); // comment
    put32(c, kNoIndex); // namespace of the element
    put32(c, name);
    put16(c, 20); // attributes start
    put16(c, 20); // attribute size
    put16(c, std::uint16_t(attrs.size()));
    put16(c, 0);
    put16(c, 0);
    put16(c, 0);
    for (const Attr &a : attrs) {
        put32(c, a.ns);
        put32(c, a.name);
        put32(c, typedOnly ? kNoIndex : a.value);
        put16(c, 8);
        c.append('\0');
        c.append(char(kTypeString));
        put32(c, a.value);
    }
    return c;
}

QByteArray simpleChunk(std::uint16_t type, std::uint32_t a, std::uint32_t b)
{
    QByteArray c;
    put16(c, type);
    put16(c, 16);
    put32(c, 24);
    put32(c, 1);
    put32(c, kNoIndex);
    put32(c, a);
    put32(c, b);
    return c;
}

} // namespace

QByteArray writeBinaryManifest(const QString &package, const std::optional<QString> &label,
                               const ManifestWriterOptions &options)
{
    // Attribute names with resource ids come first, as the resource map indexes the pool from 0.
    enum : std::uint32_t { sLabel, sPackage, sAndroid, sUri, sManifest, sApplication, sPackageValue, sLabelValue };
    QStringList strings = {u"label"_s, u"package"_s, u"android"_s, u"http://schemas.android.com/apk/res/android"_s,
                           u"manifest"_s, u"application"_s, package};
    if (label)
        strings.append(*label);
    const std::uint32_t sSplit = std::uint32_t(strings.size());
    if (!options.split.isEmpty())
        strings += QStringList{u"split"_s, options.split};

    QByteArray body = stringPoolChunk(strings, options.utf8Pool);
    put16(body, 0x0180); // resource map: "label" is android:label
    put16(body, 8);
    put32(body, 12);
    put32(body, 0x01010001);
    body += simpleChunk(0x0100, sAndroid, sUri);
    QList<Attr> manifestAttrs = {{kNoIndex, sPackage, sPackageValue}};
    if (!options.split.isEmpty())
        manifestAttrs.append({kNoIndex, sSplit, sSplit + 1});
    body += startElement(sManifest, manifestAttrs, options.typedValuesOnly);
    QList<Attr> appAttrs;
    if (label)
        appAttrs.append({sUri, sLabel, sLabelValue});
    body += startElement(sApplication, appAttrs, options.typedValuesOnly);
    body += simpleChunk(0x0103, kNoIndex, sApplication);
    body += simpleChunk(0x0103, kNoIndex, sManifest);
    body += simpleChunk(0x0101, sAndroid, sUri);

    QByteArray doc;
    put16(doc, kChunkXml);
    put16(doc, 8);
    put32(doc, 8 + std::uint32_t(body.size()));
    doc += body;
    return doc;
}

} // namespace screensim
