#include "bridge/connect_rules.h"

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

bool connect_succeeded(const QString &stdout_text)
{
    return stdout_text.contains(u"connected to"_s) || stdout_text.contains(u"already connected"_s);
}

QString connect_failure_detail(const AdbResult &result)
{
    const QString err = result.stderr_text.trimmed();
    if (!err.isEmpty())
        return err;
    const QString out = result.stdout_text.trimmed();
    if (!out.isEmpty())
        return out;
    return u"未知错误"_s;
}

} // namespace korvantis
