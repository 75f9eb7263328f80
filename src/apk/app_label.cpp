/*
 * Works out the launcher label of an app from its compiled manifest and resource tables. app_label
 * parses the raw table bytes only when the launcher or application label is a reference, wraps
 * them and the framework table as value sources, and hands over to app_label_from, which makes the
 * choice. That function tries the launcher activity's label, then the application's, resolving
 * references and cleaning each text with plain_label. The first non-empty text wins, and a
 * reference that cannot be resolved yet ends the search, with a flag in the result saying why.
 */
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
    // Iterates UTF-16 code units, so the two halves of a surrogate pair are checked and kept one
    // by one, since neither is a control character.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            continue;
        out.append(c);
    }
    // Trimming runs after the removal, so " My App " becomes "My App"; blank-only text becomes
    // empty.
    return out.trimmed();
}

AppLabelResult app_label(QByteArrayView manifest, const QList<QByteArray> &tables, const ResourceTable *framework)
{
    // Tables are parsed only when a label refers to them: a manifest with a literal label needs none.
    const std::optional<ManifestNames> names = read_manifest_names(manifest);
    // An unreadable manifest gives the default result, Unreadable with no flag set.
    if (!names)
        return {};
    const bool refers = names->launcher.kind == ManifestLabel::Kind::Reference
        || names->application.kind == ManifestLabel::Kind::Reference;
    // `parsed` owns the parsed tables and `whole` points into it; the pointers are taken in a
    // second loop, after every push_back, so a reallocation cannot leave them dangling.
    std::vector<std::optional<ResourceTable>> parsed;
    QList<const ResourceTable *> whole;
    if (refers) {
        parsed.reserve(std::size_t(tables.size()));
        for (const QByteArray &bytes : tables)
            parsed.push_back(bytes.isEmpty() ? std::nullopt : ResourceTable::parse(bytes));
        for (const std::optional<ResourceTable> &t : parsed)
            whole.append(t ? &*t : nullptr);
    }
    const WholeSources app(whole);
    const WholeSources fw({framework});
    // `app` and `fw` are locals that stay alive for the whole call, and the sources passed are
    // taken from them.
    return app_label_from(manifest, app.sources(), fw.sources().first());
}

AppLabelResult app_label_from(QByteArrayView manifest, const QList<const ValueSource *> &tables,
                         const ValueSource *framework)
{
    AppLabelResult result;
    // The manifest is parsed again because this entry point can also be called directly, with
    // ranged sources.
    const std::optional<ManifestNames> names = read_manifest_names(manifest);
    if (!names)
        return result;
    // No table at all is a missing base table.
    QList<const ValueSource *> app_tables = tables;
    if (app_tables.isEmpty())
        app_tables.append(nullptr);

    // Launcher label first, then application label; the loop returns at the first text left
    // non-empty.
    for (const ManifestLabel *label : {&names->launcher, &names->application}) {
        QString text;
        bool via_framework = false;
        // A label of any other kind leaves `text` empty, so the loop moves on to the next label.
        if (label->kind == ManifestLabel::Kind::Literal) {
            text = label->text;
        } else if (label->kind == ManifestLabel::Kind::Reference) {
            const LabelLookup found = resolve_label(label->id, app_tables, framework);
            switch (found.kind) {
            case LabelLookup::Kind::Text:
                text = found.text;
                via_framework = found.used_framework;
                break;
            // A reference that resolves to nothing leaves `text` empty and gives way to the next
            // label, as an absent label does.
            case LabelLookup::Kind::Missing:
                break;
            // These cases stop the search at once, since the earlier label would take precedence
            // once resolved. The result stays Unreadable, and its flag tells whether a retry with
            // more bytes can help.
            case LabelLookup::Kind::NeedsFramework:
                result.needs_framework = true;
                return result;
            case LabelLookup::Kind::Pending:
                result.pending = true;
                return result;
            // No flag is set, so the caller treats this Unreadable as final.
            case LabelLookup::Kind::NeedsAppTable:
                return result;
            }
        }
        // Cleaning comes before the emptiness test, so a label made only of blanks or control
        // characters counts as no label.
        text = plain_label(text);
        if (!text.isEmpty()) {
            result.kind = AppLabelResult::Kind::Named;
            result.label = text;
            result.uses_framework = via_framework;
            return result;
        }
    }
    // Reached only when both labels ended up empty.
    result.kind = AppLabelResult::Kind::NoLabel;
    return result;
}

} // namespace korvantis
