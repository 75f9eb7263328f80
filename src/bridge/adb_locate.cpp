#include "bridge/adb_locate.h"

#include "bridge/process_runner.h"

#include <QDir>
#include <QFileInfo>

namespace korvantis {

std::optional<QString> first_where_match(int exit_code, const QString &stdout_text)
{
    if (exit_code != 0)
        return std::nullopt;
    const QString trimmed = stdout_text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.section(QLatin1Char('\n'), 0, 0);
}

QString platform_tools_candidate(const QString &working_dir, QChar separator)
{
    QString path = working_dir;
    if (!path.endsWith(separator))
        path += separator;
    return path + QStringLiteral("platform-tools") + separator + QStringLiteral("adb.exe");
}

QString locate_adb(const QString &where_program)
{
    const QString bare = QStringLiteral("adb");
#if defined(Q_OS_WIN)
    const ChildOutcome where = run_child({where_program, {bare}, -1, Capture::SystemText});
    if (where.kind == ChildOutcome::Kind::Finished) {
        if (auto match = first_where_match(where.exit_code, where.result.stdout_text))
            return *match;
    }
    const QString candidate = platform_tools_candidate(QDir::toNativeSeparators(QDir::currentPath()), QDir::separator());
    if (QFileInfo::exists(candidate))
        return candidate;
#else
    Q_UNUSED(where_program);
#endif
    return bare;
}

} // namespace korvantis

namespace korvantis {

QString adb_search_places()
{
    QString places = QStringLiteral("• PATH 中的 adb");
#if defined(Q_OS_WIN)
    places += QStringLiteral("\n• ")
        + platform_tools_candidate(QDir::toNativeSeparators(QDir::currentPath()), QDir::separator());
#else
    places += QStringLiteral("（Debian、Ubuntu 上可用 sudo apt install adb 安装）");
#endif
    return places;
}

} // namespace korvantis
