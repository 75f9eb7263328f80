#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvantis {

// Windows only: the bytes decoded in one Windows code page (936 for GBK, 1252 for Western ...), with
// no byte replaced: bytes that are not valid in it give nothing.
std::optional<QString> decode_in_code_page(const QByteArray &bytes, unsigned code_page);

// The system's ANSI code page, the one that programs like `where` and adb write in.
unsigned ansi_code_page();

} // namespace korvantis
