#pragma once

// File helpers for tests; Qt Core only, so unit tests that link no widgets can use them too.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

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

// Removes a folder with all it holds. Under Wine a child that has just ended can keep its working
// folder or its program file busy for a moment, so a failed try is repeated for up to two seconds.
inline bool remove_folder(const QString &path)
{
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (QDir(path).removeRecursively())
            return true;
        QThread::msleep(50);
    }
    return false;
}

// Every file and folder below dir (relative paths, sorted), to show what was written there.
inline QStringList tree(const QString &dir)
{
    QStringList paths;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(dir).relativeFilePath(it.next()));
    paths.sort();
    return paths;
}

} // namespace testfiles
