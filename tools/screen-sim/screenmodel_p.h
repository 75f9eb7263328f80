/*
 * Inline helpers shared by the simulator's parts. They cover the POSIX file-type bits of a mode, a
 * path hash, splitting of canonical absolute paths as strings, and ShellResult builders for
 * one-line output and failures.
 */
#pragma once
// Helpers shared by the parts of ScreenModel (screenmodel.cpp, screenfiles.cpp, toybox_files.cpp,
// package_manager_cmd.cpp, screen_programs.cpp) and the shell (shell_*.cpp). Not part of the simulator's
// interface.

#include "apkbytes.h"
#include "screenmodel.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace screensim::detail {

// These are the st_mode file-type bits as POSIX defines them. Masking a mode with kTypeMask keeps
// only the type bits, for comparing with kIfDir or kIfReg.
inline constexpr std::uint32_t kIfDir = 0040000;
inline constexpr std::uint32_t kIfReg = 0100000;
inline constexpr std::uint32_t kTypeMask = 0170000;
inline constexpr std::uint32_t kBuiltinTime = 1699956750; // 2023-11-14, when the built-in apps were "installed"
inline const QString kStorageRoot = QStringLiteral("/storage/emulated/0");

inline std::uint64_t pathHash(const QString &text)
{
    const QByteArray u = text.toUtf8();
    return apkSeed({u.constData(), std::size_t(u.size())}, "");
}

inline QString hex7(std::uint64_t v)
{
    // Keeps the low 28 bits, so the result has at most seven lowercase hex digits, with no zero
    // padding.
    return QString::number(v & 0xfffffff, 16);
}

inline QString parentOf(const QString &canonical)
{
    // "/a/b" gives "/a"; "/a" (slash at index 0) and a text with no slash both give "/".
    const qsizetype slash = canonical.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : canonical.left(slash);
}

inline QString baseName(const QString &canonical)
{
    return canonical.mid(canonical.lastIndexOf(u'/') + 1);
}

inline bool isUnder(const QString &canonical, const QString &dir)
{
    return canonical.startsWith(dir + u'/');
}

inline QByteArray line(const QString &text)
{
    return (text + u'\n').toUtf8();
}

inline ShellResult failure(const QString &err, int status = 1)
{
    return {QByteArray(), line(err), status};
}

inline QString formatTime(std::uint32_t secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace screensim::detail
