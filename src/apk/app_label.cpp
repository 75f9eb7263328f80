#include "apk/app_label.h"

#include "apk/android_manifest.h"
#include "apk/resource_table.h"

#include <optional>
#include <vector>

namespace korvantis {

QString plain_label(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            continue;
        out.append(c);
    }
    return out.trimmed();
}

AppLabelResult app_label(QByteArrayView manifest, const QList<QByteArray> &tables, const ResourceTable *framework)
{
    AppLabelResult result;
    const std::optional<ManifestNames> names = read_manifest_names(manifest);
    if (!names)
        return result;

    std::vector<std::optional<ResourceTable>> parsed;
    QList<const ResourceTable *> app_tables;
    auto ensure_tables = [&] {
        if (!parsed.empty() || !app_tables.isEmpty())
            return;
        // No table at all is a missing base table.
        if (tables.isEmpty()) {
            app_tables.append(nullptr);
            return;
        }
        parsed.reserve(std::size_t(tables.size()));
        for (const QByteArray &bytes : tables)
            parsed.push_back(bytes.isEmpty() ? std::nullopt : ResourceTable::parse(bytes));
        for (const std::optional<ResourceTable> &t : parsed)
            app_tables.append(t ? &*t : nullptr);
    };

    for (const ManifestLabel *label : {&names->launcher, &names->application}) {
        QString text;
        bool via_framework = false;
        if (label->kind == ManifestLabel::Kind::Literal) {
            text = label->text;
        } else if (label->kind == ManifestLabel::Kind::Reference) {
            ensure_tables();
            const LabelLookup found = resolve_label(label->id, app_tables, framework);
            switch (found.kind) {
            case LabelLookup::Kind::Text:
                text = found.text;
                via_framework = found.used_framework;
                break;
            case LabelLookup::Kind::Missing:
                break;
            case LabelLookup::Kind::NeedsFramework:
                result.needs_framework = true;
                return result;
            case LabelLookup::Kind::NeedsAppTable:
                return result;
            }
        }
        text = plain_label(text);
        if (!text.isEmpty()) {
            result.kind = AppLabelResult::Kind::Named;
            result.label = text;
            result.uses_framework = via_framework;
            return result;
        }
    }
    result.kind = AppLabelResult::Kind::NoLabel;
    return result;
}

} // namespace korvantis
