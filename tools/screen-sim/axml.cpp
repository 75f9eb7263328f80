// The binary AndroidManifest.xml: reading an APK's package, split and label; writing the helper modes' one.

#include "axml.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <algorithm>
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

// A view over the manifest bytes. u8, u16 and u32 read without checks, so callers test has()
// first.
class Bytes {
public:
    explicit Bytes(const QByteArray &b) : m_b(b) {}
    qsizetype size() const { return m_b.size(); }
    // Written as off <= size - len rather than off + len <= size, so a large len cannot overflow
    // the sum.
    bool has(qsizetype off, qsizetype len) const { return off >= 0 && len >= 0 && off <= m_b.size() - len; }
    std::uint8_t u8(qsizetype off) const { return static_cast<std::uint8_t>(m_b[off]); }
    std::uint16_t u16(qsizetype off) const { return std::uint16_t(u8(off) | u8(off + 1) << 8); }
    // Little-endian: the bytes 01 02 03 04 read as 0x04030201.
    std::uint32_t u32(qsizetype off) const { return std::uint32_t(u16(off)) | std::uint32_t(u16(off + 2)) << 16; }
    const QByteArray &raw() const { return m_b; }

private:
    // Holds a reference, so the QByteArray passed in must outlive this object; readBinaryManifest
    // keeps both on its own stack.
    const QByteArray &m_b;
};

struct StringPool {
    QList<QString> strings;
    QString at(std::uint32_t index) const
    {
        // An out-of-range index, kNoIndex included, gives an empty string instead of failing the
        // parse.
        return index < std::uint32_t(strings.size()) ? strings[qsizetype(index)] : QString();
    }
};

// Decodes every string of the pool chunk at chunk. The header gives the count at +8, the flags at
// +16 and the start of the string data at +20, and the offset table follows the header. A string
// whose offset or length runs past the chunk becomes empty, so only the header checks can reject
// the pool.
std::optional<StringPool> readStringPool(const Bytes &b, qsizetype chunk, qsizetype chunkSize)
{
    if (!b.has(chunk, 28))
        return std::nullopt;
    const std::uint32_t count = b.u32(chunk + 8);
    const std::uint32_t flags = b.u32(chunk + 16);
    const std::uint32_t stringsStart = b.u32(chunk + 20);
    const std::uint16_t headerSize = b.u16(chunk + 2);
    // The million cap bounds the reserve() and the loop when the count is corrupt. The offset
    // table must fit in the input, and the string data must start inside the chunk.
    if (count > 1'000'000 || !b.has(chunk + headerSize, qsizetype(count) * 4) || stringsStart > chunkSize)
        return std::nullopt;
    const qsizetype dataStart = chunk + stringsStart;
    const qsizetype chunkEnd = chunk + chunkSize;
    StringPool pool;
    pool.strings.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const qsizetype off = dataStart + b.u32(chunk + headerSize + qsizetype(i) * 4);
        QString s;
        // A bad offset still appends an empty string, so the pool indexes stay aligned with the
        // references that use them.
        if (off < dataStart || off >= chunkEnd) {
            pool.strings.append(s);
            continue;
        }
        if (flags & kPoolUtf8) {
            // UTF-16 length then UTF-8 length, each one or two bytes (high bit = two-byte form).
            qsizetype p = off;
            // Reads a one- or two-byte length: 0x85 0x10 gives (0x05 << 8) | 0x10 = 0x510. Returns
            // -1 if the chunk ends first.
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
            // The UTF-16 count is only checked for being readable; the UTF-8 byte count alone
            // decides how much is decoded.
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
                        // In the long UTF-16 form, the low 15 bits of the first word and the whole
                        // next word make a 31-bit unit count.
                        len = ((len & 0x7fff) << 16) | b.u16(p);
                        p += 2;
                    } else {
                        len = -1;
                    }
                }
                // Each unit is two bytes, so len units must end within the chunk; the terminating
                // zero is not read.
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
    // Attribute record layout: namespace at +0, name at +4, raw string at +8, then the typed
    // value, with its type at +15 and its data at +16. The raw string wins when present.
    const std::uint32_t rawValue = b.u32(attr + 8);
    if (rawValue != kNoIndex)
        return pool.at(rawValue);
    // A string kept only as a typed value, which writeBinaryManifest emits with typedValuesOnly,
    // is read from the typed data.
    if (b.u8(attr + 15) == kTypeString)
        return pool.at(b.u32(attr + 16));
    return std::nullopt;
}

} // namespace

// Walks the chunks after the document header and reads the first string pool. It collects package
// and split from the manifest element and label from the application element. Any malformed chunk
// it reaches makes the whole read fail.
std::optional<ManifestInfo> readBinaryManifest(const QByteArray &axml)
{
    const Bytes b(axml);
    if (!b.has(0, 8) || b.u16(0) != kChunkXml)
        return std::nullopt;
    const qsizetype docHeader = b.u16(2);
    // The declared document size is capped at the actual byte count, so chunks are never read past
    // the buffer.
    const qsizetype docEnd = qMin<qsizetype>(b.size(), b.u32(4));
    std::optional<StringPool> pool;
    ManifestInfo info;
    bool sawRoot = false;

    qsizetype chunk = docHeader;
    // Chunks are walked flat, nested start elements included. End and namespace chunks match no
    // branch and are skipped by their size.
    while (chunk >= 0 && b.has(chunk, 8) && chunk + 8 <= docEnd) {
        const std::uint16_t type = b.u16(chunk);
        const std::uint16_t headerSize = b.u16(chunk + 2);
        const qsizetype size = b.u32(chunk + 4);
        // The size >= 8 rule also guarantees the loop advances, so a zero-size chunk cannot loop
        // forever.
        if (size < 8 || headerSize < 8 || headerSize > size || chunk + size > docEnd)
            return std::nullopt;
        // Only the first pool counts; later pool chunks are skipped.
        if (type == kChunkStringPool && !pool) {
            pool = readStringPool(b, chunk, size);
            if (!pool)
                return std::nullopt;
        } else if (type == kChunkStartElement) {
            // 36 bytes: the 16-byte chunk header plus the 20-byte element extension, through the
            // id, class and style fields.
            if (!pool || !b.has(chunk, 36))
                return std::nullopt;
            const QString name = pool->at(b.u32(chunk + 20));
            // Attributes start at the offset in the element extension, counted from the end of the
            // chunk header. For the writer's chunks that is 16 + 20 = 36 bytes in.
            const qsizetype attrBase = chunk + headerSize + b.u16(chunk + 24);
            const qsizetype attrSize = b.u16(chunk + 26);
            const qsizetype attrCount = b.u16(chunk + 28);
            // Each record needs at least the 20 bytes that attributeString reads, and all records
            // must lie within this chunk.
            if (attrSize < 20 || !b.has(attrBase, attrSize * attrCount) || attrBase + attrSize * attrCount > chunk + size)
                return std::nullopt;
            // The first element decides: any root other than manifest rejects the document.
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
                    // Assigned even when empty, so a label given as some other value type leaves
                    // label unset.
                    info.label = attributeString(b, attr, *pool);
                }
            }
            // Stops at the first application element, so its children and any later elements are
            // never parsed.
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

// Appends v little-endian, low byte first. put32 builds on it, so 0x04034b50 becomes 50 4b 03 04.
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

namespace {

// Builds a string pool chunk: the 28-byte header, one offset per string counted from the string
// data, then the strings padded to a multiple of 4 bytes, with no styles.
QByteArray stringPoolChunk(const QStringList &strings, bool utf8)
{
    QByteArray data;
    QList<std::uint32_t> offsets;
    for (const QString &s : strings) {
        offsets.append(std::uint32_t(data.size()));
        if (utf8) {
            const QByteArray u = s.toUtf8();
            auto putLen8 = [&data](qsizetype len) {
                // Lengths of 0x80 and up take two bytes with the high bit set: 300 is written as
                // 0x81 0x2c.
                if (len >= 0x80)
                    data.append(char(0x80 | ((len >> 8) & 0x7f)));
                data.append(char(len & 0xff));
            };
            // First the UTF-16 unit count, then the UTF-8 byte count, then the bytes and a zero
            // byte, matching readStringPool's UTF-8 branch.
            putLen8(s.size());
            putLen8(u.size());
            data.append(u);
            data.append('\0');
        } else {
            // Same split as readStringPool: at 0x8000 units and above, the count takes two 16-bit
            // words, flagged in the first.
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
    // The padding keeps the chunk size, and so the next chunk, 4-byte aligned.
    while (data.size() % 4)
        data.append('\0');
    const std::uint32_t headerSize = 28;
    // String data begins right after the header and the offset table: with three strings it starts
    // at 28 + 12 = 40.
    const std::uint32_t stringsStart = headerSize + 4 * std::uint32_t(strings.size());
    QByteArray chunk;
    put16(chunk, kChunkStringPool);
    put16(chunk, headerSize);
    // The chunk size is stringsStart plus the padded data, since no style data follows.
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

// One attribute as the tree holds it, before the pool indexes are known.
struct XmlAttr {
    bool android = false;      // in the android namespace
    QString name;
    std::uint32_t resId = 0;   // 0: no resource id (package, split, coreApp)
    std::optional<bool> flag;  // a typed boolean; otherwise the string `text`
    QString text;
};

// An element of the manifest tree. TreeWriter emits it depth-first: its start chunk, its children,
// then its end chunk.
struct XmlNode {
    QString name;
    QList<XmlAttr> attrs;
    QList<XmlNode> children;
};

// An attribute in the android namespace with a resource id and a string value.
XmlAttr androidString(const QString &name, std::uint32_t id, const QString &value)
{
    return {true, name, id, std::nullopt, value};
}

XmlNode element(const QString &name, QList<XmlAttr> attrs = {}, QList<XmlNode> children = {})
{
    return {name, std::move(attrs), std::move(children)};
}

constexpr std::uint32_t kAttrLabel = 0x01010001;
constexpr std::uint32_t kAttrName = 0x01010003;
constexpr std::uint32_t kAttrPermission = 0x01010006;
constexpr std::uint32_t kAttrSharedUserId = 0x0101000b;
constexpr std::uint32_t kAttrPersistent = 0x0101000d;
constexpr std::uint32_t kAttrAuthorities = 0x01010018;
constexpr std::uint8_t kTypeBoolean = 0x12;
const QString kAndroidUri = u"http://schemas.android.com/apk/res/android"_s;

// An element whose only attribute is android:name, the form used by action, category and component
// entries.
XmlNode named(const QString &tag, const QString &value)
{
    return element(tag, {androidString(u"name"_s, kAttrName, value)});
}

// <intent-filter> with one action and its categories.
XmlNode intentFilter(const QString &action, const QStringList &categories)
{
    XmlNode f = element(u"intent-filter"_s, {}, {named(u"action"_s, action)});
    for (const QString &c : categories)
        f.children.append(named(u"category"_s, c));
    return f;
}

// A service, receiver or provider. Permission and authorities are added only when non-empty, and
// an action becomes one intent filter without categories.
XmlNode component(const QString &tag, const ManifestComponent &c)
{
    XmlNode n = named(tag, c.name);
    if (!c.permission.isEmpty())
        n.attrs.append(androidString(u"permission"_s, kAttrPermission, c.permission));
    if (!c.authorities.isEmpty())
        n.attrs.append(androidString(u"authorities"_s, kAttrAuthorities, c.authorities));
    if (!c.action.isEmpty())
        n.children.append(intentFilter(c.action, {}));
    return n;
}

// Builds the element tree that writeBinaryManifest serializes. The manifest element carries
// package, an optional split, sharedUserId and coreApp. Its one application child holds the label,
// the persistent flag, and the activities and components that the facts select.
XmlNode manifestTree(const QString &package, const std::optional<QString> &label, const ManifestWriterOptions &o)
{
    const ManifestFacts &f = o.facts;
    // package and split have no namespace and no resource id, so PoolBuilder puts their names
    // among the ordinary strings.
    XmlNode manifest = element(u"manifest"_s, {{false, u"package"_s, 0, std::nullopt, package}});
    if (!o.split.isEmpty())
        manifest.attrs.append({false, u"split"_s, 0, std::nullopt, o.split});
    if (!f.sharedUserId.isEmpty())
        manifest.attrs.append(androidString(u"sharedUserId"_s, kAttrSharedUserId, f.sharedUserId));
    if (f.coreApp)
        manifest.attrs.append({false, u"coreApp"_s, 0, true, {}});

    XmlNode app = element(u"application"_s);
    if (label)
        app.attrs.append(androidString(u"label"_s, kAttrLabel, *label));
    if (f.persistent)
        app.attrs.append({true, u"persistent"_s, kAttrPersistent, true, {}});
    // An unset launcher means no launcher filter.
    const LauncherEntry launcher = f.launcher.value_or(LauncherEntry::None);
    if (launcher != LauncherEntry::None || f.home) {
        // One main activity, as resolve-activity names it: the launcher's filter and the home screen's.
        XmlNode main = named(u"activity"_s, u".MainActivity"_s);
        if (launcher != LauncherEntry::None)
            main.children.append(intentFilter(u"android.intent.action.MAIN"_s,
                                              {launcher == LauncherEntry::Leanback
                                                   ? u"android.intent.category.LEANBACK_LAUNCHER"_s
                                                   : u"android.intent.category.LAUNCHER"_s}));
        if (f.home)
            main.children.append(intentFilter(u"android.intent.action.MAIN"_s, {u"android.intent.category.HOME"_s,
                                                                               u"android.intent.category.DEFAULT"_s}));
        app.children.append(main);
    }
    if (f.setupWizard) {
        XmlNode wizard = named(u"activity"_s, u".SetupWizardActivity"_s);
        wizard.children.append(intentFilter(u"android.intent.action.DEVICE_INITIALIZATION_WIZARD"_s,
                                            {u"android.intent.category.SETUP_WIZARD"_s}));
        app.children.append(wizard);
    }
    for (const ManifestComponent &c : f.services)
        app.children.append(component(u"service"_s, c));
    for (const ManifestComponent &c : f.receivers)
        app.children.append(component(u"receiver"_s, c));
    for (const ManifestComponent &c : f.providers)
        app.children.append(component(u"provider"_s, c));
    manifest.children.append(app);
    return manifest;
}

// The string pool as aapt2 orders it: the names of attributes with a resource id first, by id (the resource
// map indexes them from 0), then every other string once, in the order of first use.
class PoolBuilder {
public:
    // Seeds the pool with the distinct resource-id attribute names sorted by id, so pool index i
    // matches entry i of the resource map written later.
    explicit PoolBuilder(const XmlNode &root)
    {
        collectIds(root);
        std::sort(m_ids.begin(), m_ids.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[id, name] : m_ids)
            m_strings.append(name);
    }
    // A resource-id attribute resolves to its position in the sorted id list; any other is
    // interned as an ordinary string.
    std::uint32_t attrName(const XmlAttr &a)
    {
        if (a.resId == 0)
            return string(a.name);
        for (qsizetype i = 0; i < m_ids.size(); ++i)
            if (m_ids[i].first == a.resId)
                return std::uint32_t(i);
        return kNoIndex;
    }
    // Interns s after the id block, and a repeated string returns its first index. An id-attribute
    // name that is also used as ordinary text gets a second entry, because m_other tracks only
    // this part.
    std::uint32_t string(const QString &s)
    {
        if (auto it = m_other.constFind(s); it != m_other.cend())
            return *it;
        const auto index = std::uint32_t(m_strings.size());
        m_strings.append(s);
        m_other.insert(s, index);
        return index;
    }
    QList<std::uint32_t> resourceIds() const
    {
        QList<std::uint32_t> ids;
        for (const auto &[id, name] : m_ids)
            ids.append(id);
        return ids;
    }
    const QStringList &strings() const { return m_strings; }

private:
    void collectIds(const XmlNode &n)
    {
        for (const XmlAttr &a : n.attrs) {
            // Each resource id is kept once, with the name of its first occurrence.
            if (a.resId != 0 && std::none_of(m_ids.cbegin(), m_ids.cend(), [&](const auto &e) { return e.first == a.resId; }))
                m_ids.append({a.resId, a.name});
        }
        for (const XmlNode &c : n.children)
            collectIds(c);
    }

    QList<std::pair<std::uint32_t, QString>> m_ids;
    QHash<QString, std::uint32_t> m_other;
    QStringList m_strings;
};

// A 24-byte chunk: a 16-byte header and two u32 fields. It serves as the element end chunk
// (namespace, name) and as the namespace chunks (prefix, uri); the comment index is always none.
QByteArray endOrNamespaceChunk(std::uint16_t type, std::uint32_t line, std::uint32_t a, std::uint32_t b)
{
    QByteArray c;
    put16(c, type);
    put16(c, 16);
    put32(c, 24);
    put32(c, line);
    put32(c, kNoIndex);
    put32(c, a);
    put32(c, b);
    return c;
}

// Serializes the tree depth-first into start and end element chunks, interning names and values
// into the shared PoolBuilder as it goes. The pool is therefore complete only after write()
// returns.
class TreeWriter {
public:
    TreeWriter(PoolBuilder &pool, std::uint32_t uri, bool typedOnly) : m_pool(pool), m_uri(uri), m_typedOnly(typedOnly) {}

    void write(const XmlNode &n)
    {
        const std::uint32_t line = ++m_line;
        // aapt2's attribute order: those with a resource id by id, then the others by namespace and name.
        QList<XmlAttr> attrs = n.attrs;
        // stable_sort keeps equal attributes in tree order. On manifest, sharedUserId (which has a
        // resource id) comes first, then coreApp, package and split in name order.
        std::stable_sort(attrs.begin(), attrs.end(), [](const XmlAttr &a, const XmlAttr &b) {
            if (a.resId && b.resId)
                return a.resId < b.resId;
            if (a.resId || b.resId)
                return a.resId != 0;
            return std::pair(a.android, a.name) < std::pair(b.android, b.name);
        });
        const std::uint32_t name = m_pool.string(n.name);
        QByteArray c;
        put16(c, kChunkStartElement);
        put16(c, 16);
        // Chunk size: the 16-byte header, the 20-byte element extension and 20 bytes per
        // attribute; three attributes give 16 + 20 + 60 = 96.
        put32(c, 16 + 20 + 20 * std::uint32_t(attrs.size()));
        put32(c, line);
        put32(c, kNoIndex); // comment
        put32(c, kNoIndex); // namespace of the element
        put32(c, name);
        put16(c, 20); // attributes start
        put16(c, 20); // attribute size
        put16(c, std::uint16_t(attrs.size()));
        put16(c, 0); // id, class and style attribute indexes: none
        put16(c, 0);
        put16(c, 0);
        for (const XmlAttr &a : attrs) {
            // The namespace index is the android URI for android attributes and none for plain
            // ones such as package.
            put32(c, a.android ? m_uri : kNoIndex);
            put32(c, m_pool.attrName(a));
            if (a.flag) {
                // A typed boolean keeps no raw string, as aapt2 compiles it.
                put32(c, kNoIndex);
                put16(c, 8);
                c.append('\0');
                c.append(char(kTypeBoolean));
                put32(c, *a.flag ? 0xffffffffu : 0);
            } else {
                const std::uint32_t value = m_pool.string(a.text);
                // With typedOnly, the raw value is none and the string reaches readers only
                // through the typed data. The string is interned either way, so the pool is the
                // same.
                put32(c, m_typedOnly ? kNoIndex : value);
                put16(c, 8);
                c.append('\0');
                c.append(char(kTypeString));
                put32(c, value);
            }
        }
        m_out += c;
        for (const XmlNode &child : n.children)
            write(child);
        // The end chunk names the element again, so a reader can match it to its start.
        m_out += endOrNamespaceChunk(0x0103, ++m_line, kNoIndex, name);
    }
    const QByteArray &bytes() const { return m_out; }
    std::uint32_t lastLine() const { return m_line; }

private:
    PoolBuilder &m_pool;
    std::uint32_t m_uri;
    bool m_typedOnly;
    std::uint32_t m_line = 1;
    QByteArray m_out;
};

} // namespace

// Order matters. The tree is written first so the pool holds every string. The document is then
// assembled as pool, resource map, namespace start, elements and namespace end, inside the XML
// document header.
QByteArray writeBinaryManifest(const QString &package, const std::optional<QString> &label,
                               const ManifestWriterOptions &options)
{
    const XmlNode root = manifestTree(package, label, options);
    PoolBuilder pool(root);
    // The namespace prefix and URI are interned before any element string, so they come right
    // after the id block.
    const std::uint32_t prefix = pool.string(u"android"_s);
    const std::uint32_t uri = pool.string(kAndroidUri);
    TreeWriter tree(pool, uri, options.typedValuesOnly);
    tree.write(root);

    QByteArray body = stringPoolChunk(pool.strings(), options.utf8Pool);
    const QList<std::uint32_t> ids = pool.resourceIds();
    // Without resource-id attributes, the resource map chunk is left out.
    if (!ids.isEmpty()) {
        put16(body, 0x0180); // resource map: the pool's first strings are these attributes
        put16(body, 8);
        put32(body, 8 + 4 * std::uint32_t(ids.size()));
        for (std::uint32_t id : ids)
            put32(body, id);
    }
    body += endOrNamespaceChunk(0x0100, 1, prefix, uri);
    body += tree.bytes();
    // The closing namespace chunk reuses the tree's last line number.
    body += endOrNamespaceChunk(0x0101, tree.lastLine(), prefix, uri);

    QByteArray doc;
    put16(doc, kChunkXml);
    put16(doc, 8);
    // The document size covers its own 8-byte header and the body; readBinaryManifest caps its
    // walk at this value.
    put32(doc, 8 + std::uint32_t(body.size()));
    doc += body;
    return doc;
}

} // namespace screensim
