/*
 * Walks a compiled Android binary XML manifest chunk by chunk and collects the package name, the
 * application label, the first labelled launcher activity's label and a set of facts about the
 * app's part in the system. read_manifest_names() builds a Reader. Its run() checks the outer XML
 * chunk, keeps the first string pool and resource map, and hands each start and end element to
 * start_element() and end_element(). Those two share a stack of Roles, so attributes are read only
 * where the nesting is recognised. The current activity and intent filter are reset when they open
 * and judged when they close. Labels stay LabelRef pool indexes during the walk and become text
 * only when run() finishes.
 */
#include "apk/android_manifest.h"

#include "apk/resource_chunks.h"

#include <string>
#include <vector>

namespace korvantis {

namespace {

// Resource ids of the android attributes read here; is_android_attr() compares them with the
// file's resource map before it falls back to names.
constexpr std::uint32_t kLabelAttr = 0x01010001;
constexpr std::uint32_t kNameAttr = 0x01010003;
constexpr std::uint32_t kPermissionAttr = 0x01010006;
constexpr std::uint32_t kSharedUserIdAttr = 0x0101000b;
constexpr std::uint32_t kPersistentAttr = 0x0101000d;
constexpr std::uint32_t kAuthoritiesAttr = 0x01010018;
constexpr std::uint8_t kValueBoolean = 0x12; // Res_value::TYPE_INT_BOOLEAN
constexpr auto kPermissionPrefix = u"android.permission.";

// Smallest sizes accepted for a node header, for an element's attrExt body and for one attribute
// record; anything shorter makes the walk refuse the file.
constexpr std::uint16_t kNodeHeader = 16;     // ResXMLTree_node
constexpr qsizetype kAttrExt = 20;            // ResXMLTree_attrExt
constexpr std::uint16_t kMinAttribute = 20;   // ResXMLTree_attribute

// The namespace that an attribute without a resource-map entry must carry to count as an android
// attribute by its name.
constexpr auto kAndroidNs = u"http://schemas.android.com/apk/res/android";

// Where an element stands among those that matter; everything else is Other and hides its children.
enum class Role { Other, Manifest, Application, Activity, Service, Receiver, Provider, IntentFilter };

// A label as found, its text still in the pool: decoded once, for the winner only, so that a file with
// many big labels costs no more than one.
struct LabelRef {
    // None means no usable value was found, so the label stays empty.
    ManifestLabel::Kind kind = ManifestLabel::Kind::None;
    // A pool index, meaningful only for a Literal.
    std::uint32_t string = resources::kNoIndex;
    // A resource id, meaningful only for a Reference.
    std::uint32_t id = 0;
};

// The activity or activity-alias now open; start_element() resets it on entry, and end_element()
// reads it when the activity closes.
struct Activity {
    LabelRef label;
    // Set when one of the activity's filters closes holding MAIN together with a launcher
    // category.
    bool launcher = false;
};

// Flags gathered from the actions and categories of the intent filter now open; reset at each new
// filter and judged when it closes.
struct Filter {
    bool main = false;
    bool launcher_category = false;
    bool home_category = false;
    // Raised by either the setup action or the setup category alone, without needing MAIN.
    bool setup = false;
};

// Holds all the state of one walk; run() resets none of it, so read_manifest_names() builds a
// fresh Reader for each file.
class Reader
{
public:
    explicit Reader(QByteArrayView data) : data_(data) {}

    std::optional<ManifestNames> run();

private:
    bool start_element(const resources::Chunk &node);
    void end_element();

    // The attribute's resource id from the map, 0 when it has none.
    std::uint32_t attr_id(std::uint32_t name) const
    {
        // Each map entry is 4 bytes, indexed by the attribute's name index; with no map chunk
        // map_count_ stays 0, so every attribute falls back to matching by name.
        return name < map_count_ ? resources::u32_at(data_, map_at_ + qsizetype(name) * 4) : 0;
    }
    bool is_android_attr(qsizetype attr, std::uint32_t id, QStringView name) const;
    LabelRef value_of(qsizetype attr) const;
    bool string_value_is(qsizetype attr, QStringView text) const;
    bool true_value(qsizetype attr) const;
    // A literal value's text, at most `limit` characters; empty for any other value.
    QString literal_text(qsizetype attr, qsizetype limit) const;
    std::optional<QString> text_of(std::uint32_t index) const { return pool_->at(data_, index); }
    ManifestLabel decoded(const LabelRef &ref) const;

    QByteArrayView data_;
    std::optional<resources::StringPool> pool_;
    qsizetype map_at_ = 0;
    std::uint32_t map_count_ = 0;

    std::vector<Role> stack_;
    bool seen_manifest_ = false;
    bool seen_application_ = false;
    Activity activity_;
    Filter filter_;

    QString package_;
    ManifestFacts facts_;
    LabelRef application_;
    LabelRef launcher_;
    bool has_launcher_ = false;
};

// attr is the offset of one attribute record, with its namespace index at +0 and its name index at
// +4. A mapped id alone decides, so a name with an id is never matched by its text; only an
// unmapped name needs both the text and the android namespace.
bool Reader::is_android_attr(qsizetype attr, std::uint32_t id, QStringView name) const
{
    const std::uint32_t name_index = resources::u32_at(data_, attr + 4);
    const std::uint32_t mapped = attr_id(name_index);
    if (mapped != 0)
        return mapped == id;
    const std::uint32_t ns = resources::u32_at(data_, attr);
    return pool_->equals(data_, name_index, name) && pool_->equals(data_, ns, kAndroidNs);
}

// Reads the raw value's string index (+8), the typed value's data type (+15) and its data (+16);
// the branches below choose which of them gives the label.
LabelRef Reader::value_of(qsizetype attr) const
{
    const std::uint32_t raw = resources::u32_at(data_, attr + 8);
    const std::uint8_t type = resources::u8_at(data_, attr + 15);
    const std::uint32_t value = resources::u32_at(data_, attr + 16);
    LabelRef ref;
    if ((type == resources::kValueReference || type == resources::kValueDynamicReference) && value != 0) {
        ref.kind = ManifestLabel::Kind::Reference;
        ref.id = value;
    } else if (type == resources::kValueString && value < pool_->count()) {
        ref.kind = ManifestLabel::Kind::Literal;
        ref.string = value;
    } else if (raw < pool_->count() && type != resources::kValueReference && type != resources::kValueDynamicReference) {
        ref.kind = ManifestLabel::Kind::Literal;
        ref.string = raw;
    }
    return ref;
}

bool Reader::string_value_is(qsizetype attr, QStringView text) const
{
    const LabelRef ref = value_of(attr);
    return ref.kind == ManifestLabel::Kind::Literal && pool_->equals(data_, ref.string, text);
}

// A typed boolean counts by its data being non-zero; any other value counts only when it reads as
// the literal text "true".
bool Reader::true_value(qsizetype attr) const
{
    if (resources::u8_at(data_, attr + 15) == kValueBoolean)
        return resources::u32_at(data_, attr + 16) != 0;
    return string_value_is(attr, u"true");
}

QString Reader::literal_text(qsizetype attr, qsizetype limit) const
{
    const LabelRef ref = value_of(attr);
    if (ref.kind != ManifestLabel::Kind::Literal)
        return {};
    // An index the pool cannot decode gives empty text instead of failing the walk; the limit is
    // applied after decoding.
    return text_of(ref.string).value_or(QString()).left(limit);
}

// Only a Literal is decoded into text; a Reference carries just its id, and None carries neither.
ManifestLabel Reader::decoded(const LabelRef &ref) const
{
    ManifestLabel label;
    label.kind = ref.kind;
    label.id = ref.id;
    if (ref.kind == ManifestLabel::Kind::Literal)
        label.text = text_of(ref.string).value_or(QString());
    return label;
}

// Returns false, which makes run() refuse the whole file, when the attrExt or the attribute array
// would run past the chunk, or when kMaxManifestDepth elements are already open. The attrExt holds
// the element's name index at +4 and the attribute start, size and count at +8, +10 and +12.
bool Reader::start_element(const resources::Chunk &node)
{
    const qsizetype ext = node.body();
    if (node.end() - ext < kAttrExt)
        return false;
    const std::uint32_t name = resources::u32_at(data_, ext + 4);
    const std::uint16_t attr_start = resources::u16_at(data_, ext + 8);
    const std::uint16_t attr_size = resources::u16_at(data_, ext + 10);
    const std::uint16_t attr_count = resources::u16_at(data_, ext + 12);
    // With no attributes the start and size are never used; otherwise, for example, a start of 20,
    // a size of 20 and a count of 3 need 80 bytes after ext, so a 79-byte body is refused.
    if (attr_count > 0) {
        if (attr_size < kMinAttribute)
            return false;
        // 16 + 16 bits: cannot overflow a qsizetype.
        if (qsizetype(attr_start) + qsizetype(attr_size) * attr_count > node.end() - ext)
            return false;
    }
    if (stack_.size() >= std::size_t(kMaxManifestDepth))
        return false;

    // The role depends on the parent's role and the element's name; a second manifest root or a
    // second application becomes Other, so its whole subtree is passed over.
    const Role parent = stack_.empty() ? Role::Other : stack_.back();
    Role role = Role::Other;
    if (stack_.empty()) {
        if (!seen_manifest_ && pool_->equals(data_, name, u"manifest"))
            role = Role::Manifest;
    } else if (parent == Role::Manifest) {
        if (!seen_application_ && pool_->equals(data_, name, u"application"))
            role = Role::Application;
    } else if (parent == Role::Application) {
        if (pool_->equals(data_, name, u"activity") || pool_->equals(data_, name, u"activity-alias"))
            role = Role::Activity;
        else if (pool_->equals(data_, name, u"service"))
            role = Role::Service;
        else if (pool_->equals(data_, name, u"receiver"))
            role = Role::Receiver;
        else if (pool_->equals(data_, name, u"provider"))
            role = Role::Provider;
    } else if (parent == Role::Activity || parent == Role::Service || parent == Role::Receiver) {
        if (pool_->equals(data_, name, u"intent-filter"))
            role = Role::IntentFilter;
    }
    // action and category elements get no role of their own: they are pushed as Other and only
    // flag their own attributes for reading.
    const bool action = parent == Role::IntentFilter && pool_->equals(data_, name, u"action");
    const bool category = parent == Role::IntentFilter && pool_->equals(data_, name, u"category");

    switch (role) {
    case Role::Manifest:
        seen_manifest_ = true;
        break;
    case Role::Application:
        seen_application_ = true;
        break;
    case Role::Activity:
        // Resetting on entry drops the previous activity's label and launcher flag, which
        // end_element() has already used when that activity closed.
        activity_ = Activity();
        break;
    case Role::IntentFilter:
        filter_ = Filter();
        break;
    case Role::Service:
    case Role::Receiver:
    case Role::Provider:
    case Role::Other:
        break;
    }

    for (std::uint16_t i = 0; i < attr_count; ++i) {
        const qsizetype attr = ext + attr_start + qsizetype(i) * attr_size;
        // Each attribute goes to the first branch that matches its element's role and id or name;
        // an Other element's attributes are read only when it is an action or a category.
        if (role == Role::Manifest) {
            const std::uint32_t attr_name = resources::u32_at(data_, attr + 4);
            // package and coreApp count only when they carry no namespace, which a namespace index
            // of kNoIndex marks.
            const bool plain = resources::u32_at(data_, attr) == resources::kNoIndex;
            if (plain && pool_->equals(data_, attr_name, u"package")) {
                // When package appears more than once, the last literal value wins; a non-literal
                // value leaves the earlier text in place.
                const LabelRef v = value_of(attr);
                if (v.kind == ManifestLabel::Kind::Literal)
                    package_ = text_of(v.string).value_or(QString());
            } else if (plain && pool_->equals(data_, attr_name, u"coreApp")) {
                facts_.core_app = true_value(attr);
            } else if (is_android_attr(attr, kSharedUserIdAttr, u"sharedUserId")) {
                facts_.shared_user_id = literal_text(attr, 256);
            }
        } else if (role == Role::Application || role == Role::Activity) {
            if (is_android_attr(attr, kLabelAttr, u"label")) {
                // A later label on the same element replaces an earlier one, whatever its kind,
                // including None.
                LabelRef &target = role == Role::Application ? application_ : activity_.label;
                target = value_of(attr);
            } else if (role == Role::Application && is_android_attr(attr, kPersistentAttr, u"persistent")) {
                facts_.persistent = true_value(attr);
            }
        } else if ((role == Role::Service || role == Role::Receiver) && is_android_attr(attr, kPermissionAttr, u"permission")) {
            // The permission is cut to 256 characters, so a longer one equals none of the known
            // names.
            const QString permission = literal_text(attr, 256);
            if (role == Role::Receiver) {
                // |= keeps device_admin set once any receiver has declared the permission,
                // whatever later receivers declare.
                facts_.device_admin |= permission == u"android.permission.BIND_DEVICE_ADMIN";
            } else if (permission.startsWith(kPermissionPrefix)) {
                // Strips the prefix, so that android.permission.BIND_WALLPAPER becomes
                // BIND_WALLPAPER, then appends the short name only the first time it is seen.
                const QStringView shortened = QStringView(permission).mid(qsizetype(std::char_traits<char16_t>::length(kPermissionPrefix)));
                for (const char16_t *known : kBoundServicePermissions) {
                    if (shortened == QStringView(known) && !facts_.bound_services.contains(shortened))
                        facts_.bound_services.append(shortened.toString());
                }
            }
        } else if (role == Role::Provider && is_android_attr(attr, kAuthoritiesAttr, u"authorities")) {
            const QString authorities = literal_text(attr, kMaxAuthorityLength);
            // Empty authorities are skipped, and once kMaxAuthorities are kept, further providers
            // are dropped without failing the walk.
            if (!authorities.isEmpty() && facts_.authorities.size() < kMaxAuthorities)
                facts_.authorities.append(authorities);
        } else if (action && is_android_attr(attr, kNameAttr, u"name")) {
            // Flags only accumulate here and are judged when the filter closes, so the order of
            // actions and categories within a filter does not matter.
            if (string_value_is(attr, u"android.intent.action.MAIN"))
                filter_.main = true;
            else if (string_value_is(attr, u"android.intent.action.DEVICE_INITIALIZATION_WIZARD"))
                filter_.setup = true;
        } else if (category && is_android_attr(attr, kNameAttr, u"name")) {
            if (string_value_is(attr, u"android.intent.category.LAUNCHER")
                || string_value_is(attr, u"android.intent.category.LEANBACK_LAUNCHER"))
                filter_.launcher_category = true;
            else if (string_value_is(attr, u"android.intent.category.HOME"))
                filter_.home_category = true;
            else if (string_value_is(attr, u"android.intent.category.SETUP_WIZARD"))
                filter_.setup = true;
        }
    }
    // Every accepted element is pushed, Other included, so that each end element pops the entry
    // that belongs to it.
    stack_.push_back(role);
    return true;
}

void Reader::end_element()
{
    // An unmatched end is passed over: Android's parser does not hold a file to balanced tags either.
    if (stack_.empty())
        return;
    const Role role = stack_.back();
    stack_.pop_back();
    // After the pop, the top of the stack is the filter's parent, which tells whether the filter
    // belongs to an activity.
    if (role == Role::IntentFilter) {
        // Only an activity's filters say what its screens are for; a service's filter has no categories.
        const bool of_activity = !stack_.empty() && stack_.back() == Role::Activity;
        if (of_activity && filter_.main && filter_.launcher_category)
            activity_.launcher = true;
        if (of_activity && filter_.main && filter_.home_category)
            facts_.home = true;
        if (of_activity && filter_.setup)
            facts_.setup_wizard = true;
    } else if (role == Role::Activity && activity_.launcher) {
        has_launcher_ = true;
        if (launcher_.kind == ManifestLabel::Kind::None)
            launcher_ = activity_.label;
    }
}

// Refuses input larger than kMaxManifestBytes, requires the buffer to start with an XML chunk, and
// then walks that chunk's children in order, resuming at each child's end; a child that chunk_at()
// rejects ends the walk with nothing.
std::optional<ManifestNames> Reader::run()
{
    if (data_.size() > kMaxManifestBytes)
        return std::nullopt;
    const std::optional<resources::Chunk> root = resources::chunk_at(data_, 0, data_.size(), 8);
    if (!root || root->type != resources::kXmlType)
        return std::nullopt;

    for (qsizetype at = root->body(); at < root->end();) {
        const std::optional<resources::Chunk> chunk = resources::chunk_at(data_, at, root->end(), 8);
        if (!chunk)
            return std::nullopt;
        at = chunk->end();
        // Pool and map chunks may come in any order, but both must precede the elements that need
        // them.
        if (chunk->type == resources::kStringPoolType) {
            // The first pool is the document's; ResXMLTree ignores any later one.
            if (!pool_) {
                pool_ = resources::StringPool::read(data_, *chunk);
                if (!pool_)
                    return std::nullopt;
            }
        } else if (chunk->type == resources::kXmlResourceMapType) {
            // Only the first map is kept; its entry count is the body size over 4, so a 32-byte
            // chunk with an 8-byte header gives 6 ids.
            if (map_count_ == 0 && map_at_ == 0) {
                map_at_ = chunk->body();
                map_count_ = std::uint32_t((chunk->size - chunk->header_size) / 4);
            }
        } else if (chunk->type >= resources::kXmlStartNamespaceType && chunk->type <= resources::kXmlLastNodeType) {
            // Every node chunk needs the pool first, so a file whose first node comes before its
            // pool is refused; only start and end elements change the state.
            if (!pool_ || chunk->header_size < kNodeHeader)
                return std::nullopt;
            if (chunk->type == resources::kXmlStartElementType) {
                if (!start_element(*chunk))
                    return std::nullopt;
            } else if (chunk->type == resources::kXmlEndElementType) {
                end_element();
            }
        }
    }
    // A file with no pool gives nothing, even if it holds no elements at all.
    if (!pool_)
        return std::nullopt;

    ManifestNames names;
    names.package = package_;
    // The only decoding of label text happens here, once for the application and once for the
    // chosen launcher.
    names.application = decoded(application_);
    names.launcher = decoded(launcher_);
    names.has_launcher = has_launcher_;
    names.facts = facts_;
    return names;
}

} // namespace

// A fresh Reader for each call, so no state carries over from one file to the next.
std::optional<ManifestNames> read_manifest_names(QByteArrayView axml)
{
    return Reader(axml).run();
}

} // namespace korvantis
