/*
 * Makes the first installed family of a fixed list of sans-serif fonts the application font, and
 * measures the width of a Latin character by averaging over a sample string.
 */
#include "app/app_font.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

QStringList interface_font_families()
{
    return {u"Microsoft YaHei UI"_s, u"Microsoft YaHei"_s, u"Noto Sans CJK SC"_s, u"Noto Sans SC"_s,
            u"Source Han Sans SC"_s, u"WenQuanYi Micro Hei"_s, u"Droid Sans Fallback"_s};
}

void use_interface_font()
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : interface_font_families()) {
        if (!installed.contains(family, Qt::CaseInsensitive))
            continue;
        QFont font = QApplication::font();
        font.setFamilies({family});
        font.setStyleHint(QFont::SansSerif);
        QApplication::setFont(font);
        return;
    }
}

int latin_char_width(const QFontMetrics &metrics)
{
    static const QString sample = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:"_s;
    // Rounds the mean advance of the 64 sample characters to the nearest pixel: an advance of 480
    // gives (480 + 32) / 64 = 8, and one of 470 gives 7.
    return (metrics.horizontalAdvance(sample) + int(sample.size()) / 2) / int(sample.size());
}

} // namespace korvantis
