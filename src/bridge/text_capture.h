#pragma once

#include <QByteArray>
#include <QString>

namespace korvantis {

// Turns one captured output stream of adb into text.
// adb relays what the screen sends, which is UTF-8 on every platform, so UTF-8 is tried first; a stream
// that is not valid UTF-8 (a cut-off sequence at the end included) is decoded in the system's locale
// encoding; a stream valid in neither gives the empty text. Line ends become LF.
QString decode_adb_stream(const QByteArray &bytes);

// The same for other programs (the Windows `where` search): the system's locale encoding only.
QString decode_system_stream(const QByteArray &bytes);

// CR LF and lone CR become LF.
QString normalize_line_ends(QString text);

} // namespace korvantis
