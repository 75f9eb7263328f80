#pragma once

// The one interface font: a sans-serif family that holds both Latin and Chinese, so that neither script
// falls back to another font (under Wine a serif one for Latin) and a list's rows are all one height,
// whatever their text. Windows' own YaHei first, then the CJK families of Linux and Wine.

#include <QStringList>

class QFontMetrics;

namespace korvantis {

// The families tried, in order.
QStringList interface_font_families();

// Makes the first of them that is installed the application's font, at the size of Qt's default; leaves
// the default when none is. Call once the QApplication exists, before any widget.
void use_interface_font();

// The width of an average Latin character (letters, digits, the dots and colon of an address) in this
// font: a font that holds Chinese gives QFontMetrics::averageCharWidth() as the width of its Chinese
// characters, twice as wide.
int latin_char_width(const QFontMetrics &metrics);

} // namespace korvantis
