#pragma once

#include "apps/installed_app.h"

#include <QStringList>

#include <optional>
#include <string>

namespace korvantis {

// Splits at every Unicode line end: LF, CR LF, CR, VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029.
// No empty last line is produced for a text that ends with a line end.
QStringList split_unicode_lines(const QString &text);

// Package names of a `pm list packages` answer, in listing order: every line that starts with
// "package:", with every "package:" removed and the rest trimmed. Duplicates and empty names stay.
QStringList parse_package_listing(const QString &stdout_text);

// The label in a `dumpsys package` answer: after the first "nonLocalizedLabel=" that has something other
// than a line feed after it, up to the end of that line or to Android's next field on it (a blank and
// "icon=0x" or "banner=0x"), trimmed (may be empty). A value of exactly "null" (an app named by its
// resources) is passed over like an empty one. Nothing when no occurrence qualifies.
std::optional<QString> extract_label(const QString &dump);

// Whether a name from the listing has the form Android gives package names: letters, digits, "_" and
// "." only. Only such a name may go into a command line that the screen's shell parses (`adb shell`
// joins its arguments with blanks); any other could run as a command there.
bool is_android_package_name(const QString &name);

// The name shown for a package without a label: the part after its last ".", first character upper
// case, the rest lower case.
QString fallback_label(const QString &package);

// Lower-cased label, as code points; keys compare by code point, a prefix first.
std::u32string label_sort_key(const QString &label);

// Stable sort by label_sort_key.
void sort_by_label(InstalledApps &apps);

} // namespace korvantis
