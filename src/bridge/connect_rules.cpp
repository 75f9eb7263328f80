/*
 * Reads what `adb connect` and a command run with -s printed: whether the connect stood, what a
 * failure box quotes, which serial adb gave the screen, the address with its port, and whether the
 * named device has vanished. Each function only inspects the text in an AdbResult or a typed
 * address and keeps no state, so they can be called in any order.
 */
#include "bridge/connect_rules.h"

#include <QRegularExpression>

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

QString connected_serial(const QString &stdout_text, const QString &address)
{
    static const QRegularExpression answer(u"^(?:already )?connected to (.+?)[ \\t\\r]*$"_s,
                                           QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = answer.match(stdout_text);
    if (match.hasMatch())
        return match.captured(1);
    // Not seen from any client; a typed address without a colon has no port, and adb adds its default.
    if (address.contains(u':'))
        return address;
    return address + u":5555"_s;
}

QString address_with_port(const QString &address)
{
    static const QRegularExpression bracketed_with_port(u"^\\[[^\\]]*\\]:\\d+$"_s);
    if (address.startsWith(u'['))
        return bracketed_with_port.match(address).hasMatch() ? address : address + u":5555"_s;
    switch (address.count(u':')) {
    case 0:
        return address + u":5555"_s;
    case 1:
        return address;
    default:
        // Colons of an IPv6 address alone.
        return u"[%1]:5555"_s.arg(address);
    }
}

bool named_device_gone(const AdbResult &result)
{
    static const QRegularExpression gone(u"^(?:error|adb|adb\\.exe): (?:error: failed to get feature set: )?"
                                         "device (?:offline|'[^'\\n]*' not found)\\r?$"_s,
                                         QRegularExpression::MultilineOption);
    // Either stream counts, since clients differ in where they print the error.
    return gone.match(result.stderr_text).hasMatch() || gone.match(result.stdout_text).hasMatch();
}

} // namespace korvantis
