#pragma once

#include <QByteArray>
#include <QString>

namespace korvantis {

// The settings file holds one JSON object; only its member "last_ip" is used.

// "last_ip" of the file's bytes, or "" when the bytes are not UTF-8 (a byte-order mark counts as
// invalid), not JSON, not an object, or the member is missing or not a string.
QString parse_last_ip(const QByteArray &bytes);

// The one-line written form: {"last_ip": "<ip>"} with non-ASCII as raw UTF-8 except U+FEFF (\ufeff),
// \" \\ \b \f \n \r \t and \u00xx for the other control characters. No line break at the end.
QByteArray serialize_last_ip(const QString &ip);

// Reads the file at path; any failure (missing, a folder, unreadable) gives "".
QString read_last_ip(const QString &path);

// Replaces the file at path atomically: on any failure the old content stays. Returns false on failure.
bool write_last_ip(const QString &path, const QString &ip);

} // namespace korvantis
