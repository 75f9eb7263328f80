#pragma once

#include "apk/apk_set.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <utility>

namespace testfiles {

// The parts of a set file, by name and content, in the order the set holds them; empty when the file is
// no sound set or a part does not unpack whole.
inline QList<std::pair<QString, QByteArray>> set_parts(const QString &path)
{
    QList<std::pair<QString, QByteArray>> parts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return parts;
    const korvantis::ApkSetIndex index = korvantis::read_apk_set_index(file);
    for (const korvantis::ApkSetPart &part : index.parts) {
        QByteArray data;
        const auto sink = [&data](const char *bytes, std::size_t n) {
            data.append(bytes, qsizetype(n));
            return true;
        };
        if (!korvantis::read_apk_set_part(file, part, sink, nullptr))
            return {};
        parts.append({part.name, data});
    }
    return parts;
}

} // namespace testfiles
