#pragma once

// File helpers for tests; Qt Core only, so unit tests that link no widgets can use them too.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace testfiles {

// The whole file, or "<missing>" when it cannot be read (so it never equals real content by accident).
inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace testfiles
