#pragma once

// The name the screen's launcher shows for an app, from the app's own files: its compiled
// AndroidManifest.xml and its resources.arsc tables (base APK, then its language splits), plus the
// framework's table for labels that name framework strings. Pure functions over bytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace korvantis {

class ResourceTable;
class ValueSource;

struct AppLabelResult {
    enum class Kind {
        Named,      // label: plain text on one line, not empty
        NoLabel,    // the manifest was read and names no usable label: show the fallback name
        Unreadable, // the manifest is malformed, or a label needs a table that is missing or malformed
    };
    Kind kind = Kind::Unreadable;
    QString label;
    bool uses_framework = false;  // Named: the text came through the framework table
    bool needs_framework = false; // Unreadable: only because `framework` was null; call again with it
    bool pending = false;         // Unreadable: a ranged table needs more bytes; call again once fetched
};

// The label of the app whose files these are.
//
// manifest: the bytes of AndroidManifest.xml. tables: the bytes of each resources.arsc, base first, then
// its language splits; a missing one is an empty QByteArray. framework: the framework's table, or null.
// Tables are parsed only when a label refers to them.
//
// The launcher activity's own label counts first (read_manifest_names()), then the application's. A
// literal label is taken as it is; a reference is resolved with resolve_label() (resource_table.h). A
// label that resolves to no string, to a missing value, or to a text that plain_label() leaves empty,
// gives way to the next one (Android then shows the application's label, then the package name); when
// none is left, NoLabel.
//
// The framework table is 31.9 MB, so a caller fetches it only when needed: call first with framework
// null; a result of Unreadable with needs_framework set means that a label chain reached a framework
// string, and the call is to be repeated with the framework table. Any other Unreadable is final for
// these bytes (the caller then asks the screen another way).
AppLabelResult app_label(QByteArrayView manifest, const QList<QByteArray> &tables, const ResourceTable *framework);
// The same over value sources (whole or ranged tables), base first; a null entry is a missing table.
AppLabelResult app_label_from(QByteArrayView manifest, const QList<const ValueSource *> &tables,
                         const ValueSource *framework);

// A label as one plain line: control characters (Unicode category Cc: U+0000-U+001F, U+007F-U+009F)
// and the line and paragraph separators U+2028 and U+2029 removed, white space trimmed at both ends;
// nothing else changed. The caller shows it as plain text, never as rich text.
QString plain_label(const QString &text);

} // namespace korvantis
