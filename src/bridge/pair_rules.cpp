/*
 * Parses the addresses and six-digit codes typed for `adb pair` and `adb connect`, reads the
 * client version from `adb version`, sorts the pair answer, and builds the boxes and guides shown
 * around pairing. parse_host_port and connect_target give the HostPort that the port advice and
 * the probes take; classify_pair_answer and the probed PortState together choose the box in
 * pair_outcome_box. The shared hint about the connect port is reused by the success box and by
 * connect_port_advice.
 */
#include "bridge/pair_rules.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

namespace {

// Up to five digits, then the range check: "0" and "70000" are rejected, "08080" becomes 8080.
std::optional<quint16> port_number(const QString &text)
{
    static const QRegularExpression digits(u"^\\d{1,5}$"_s);
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// The words after "Wireless debugging" on the television, as every Android 11-14 TV in Chinese names them.
const QString kPairPath = u"设置 → 设备偏好设置 → 开发者选项 → 无线调试 → 使用配对码配对设备"_s;
const QString kConnectPortHint = u"连接时请填「无线调试」页面上「IP 地址和端口」显示的地址和端口（例如 192.168.1.8:41235），"
                                 "而不是配对时用的端口。"_s;

} // namespace

std::optional<HostPort> parse_host_port(const QString &text)
{
    const QString t = text.trimmed();
    QString host;
    QString port;
    // The bracketed form keeps IPv6 colons in the host: "[fe80::1%wlan0]:37215" gives host
    // "fe80::1%wlan0" and port 37215.
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u"]:"_s);
        if (close < 0)
            return std::nullopt;
        host = t.mid(1, close - 1);
        port = t.mid(close + 2);
    } else {
        const qsizetype colon = t.lastIndexOf(u':');
        // One colon only: a bare IPv6 address has no port that can be told apart.
        if (colon < 0 || t.indexOf(u':') != colon)
            return std::nullopt;
        host = t.left(colon);
        port = t.mid(colon + 1);
    }
    static const QRegularExpression host_chars(u"^[A-Za-z0-9._:%-]+$"_s);
    const auto number = port_number(port);
    // An empty host, a character outside letters, digits and ".:%_-", or a port outside 1..65535
    // rejects the whole address.
    if (host.isEmpty() || !host_chars.match(host).hasMatch() || !number)
        return std::nullopt;
    return HostPort{host, *number};
}

std::optional<HostPort> connect_target(const QString &address)
{
    const QString t = address.trimmed();
    if (auto typed = parse_host_port(t))
        return typed;
    if (t.isEmpty())
        return std::nullopt;
    // No port: adb takes 5555 (a bare IPv6 address too).
    if (t.startsWith(u'[') && t.endsWith(u']'))
        return HostPort{t.mid(1, t.size() - 2), 5555};
    // The character set allows colons, so a bare "fe80::1" passes here and also gets port 5555.
    static const QRegularExpression host_chars(u"^[A-Za-z0-9._:%-]+$"_s);
    if (!host_chars.match(t).hasMatch())
        return std::nullopt;
    return HostPort{t, 5555};
}

bool is_pairing_code(const QString &code)
{
    static const QRegularExpression six(u"^\\d{6}$"_s);
    return six.match(code).hasMatch();
}

ClientVersion parse_adb_version(const QString &stdout_text)
{
    ClientVersion v;
    const QStringList lines = stdout_text.split(u'\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // The first non-empty line is kept for the box whatever it says; numbers come only from
        // the first line starting "Version x.y.z", and later matches are ignored.
        if (v.first_line.isEmpty())
            v.first_line = line;
        static const QRegularExpression version(u"^Version (\\d+)\\.(\\d+)\\.(\\d+)"_s);
        const QRegularExpressionMatch m = version.match(line);
        if (m.hasMatch() && v.version_line.isEmpty()) {
            v.version_line = line;
            v.major = m.captured(1).toInt();
            v.minor = m.captured(2).toInt();
            v.micro = m.captured(3).toInt();
        }
    }
    return v;
}

bool client_can_pair(const ClientVersion &version)
{
    // Only the major number is compared: 30.0.0 and later pass, any 29.x fails.
    return version.major >= 30;
}

PairAnswer classify_pair_answer(const AdbResult &result)
{
    // The prompt ends without a line end, so with the code on standard input the answer follows it.
    static const QRegularExpression paired(u"^(?:Enter pairing code: )?Successfully paired to "_s,
                                           QRegularExpression::MultilineOption);
    // Success is read from standard output only and checked first, so an "unknown command" line
    // elsewhere cannot override it.
    if (paired.match(result.stdout_text).hasMatch())
        return PairAnswer::Paired;
    static const QRegularExpression unknown(u"unknown command pair\\b"_s);
    if (unknown.match(result.stderr_text).hasMatch() || unknown.match(result.stdout_text).hasMatch())
        return PairAnswer::NoPairCommand;
    return PairAnswer::Failed;
}

QString pair_words(const AdbResult &result)
{
    QString out = result.stdout_text;
    // The prompt is removed from stdout so the box shows adb's answer, stdout first and then
    // stderr, each trimmed and skipped when empty.
    out.remove(u"Enter pairing code:"_s);
    QStringList parts;
    for (const QString &text : {out, result.stderr_text}) {
        const QString t = text.trimmed();
        if (!t.isEmpty())
            parts.append(t);
    }
    // CR LF from adb.exe: one kind of line end in the box.
    return parts.join(u'\n').replace(u"\r\n"_s, u"\n"_s);
}

PairBox pair_outcome_box(PairAnswer answer, bool timed_out, const QString &address, PortState port,
                         const QString &adb_words)
{
    const QString words = adb_words.isEmpty() ? QString() : u"\n\nadb 的信息：\n"_s + adb_words;
    // A success line counts only when the run finished within its limit; a timed-out run goes to
    // the failure texts even if it printed success.
    if (answer == PairAnswer::Paired && !timed_out) {
        return {true, u"✅ 配对成功"_s,
                u"配对成功：本机已与 %1 配对。\n\n%2然后在「智慧屏IP」中填入该地址，点「连接」。"_s.arg(address, kConnectPortHint)
                    + words};
    }
    QString what;
    // The probed port state picks the wording; for a port that accepts, a time-out means no
    // pairing reply, while a finished run means the code was refused.
    switch (port) {
    case PortState::Refused:
        what = u"配对端口已关闭：%1 上没有程序在等待配对。电视上的配对窗口关闭后，配对端口随之失效；"
               "每次打开「使用配对码配对设备」都会显示新的配对码和端口。请重新打开该窗口，"
               "在它还显示时填入新的地址和配对码。"_s.arg(address);
        break;
    case PortState::NoAnswer:
        what = u"没有应答：%1 没有回应。请确认电视与电脑在同一个 Wi-Fi 网络，地址填写正确，"
               "且电视上的配对窗口仍然打开。"_s.arg(address);
        break;
    case PortState::Accepts:
    case PortState::Tls:
        what = timed_out
                   ? u"没有应答：%1 接受了连接，但在限定时间内没有完成配对。请确认填写的是配对窗口上显示的端口，"
                     "并在窗口仍然打开时重试。"_s.arg(address)
                   : u"配对码错误：%1 拒绝了此配对码。请核对电视上显示的六位配对码"
                     "（配对码每次打开配对窗口都会改变），并确认端口是配对窗口上显示的那个。"_s.arg(address);
        break;
    }
    return {false, u"❌ 配对失败"_s, what + words};
}

QString pair_unsupported_text(const ClientVersion &version, const QString &adb_path)
{
    QString found = version.first_line.isEmpty() ? u"（adb version 没有输出）"_s : version.first_line;
    if (!version.version_line.isEmpty())
        found += u"\n"_s + version.version_line;
    return u"当前使用的 adb 不支持无线调试配对（adb pair）。\n\n找到的 adb：%1\n%2\n\n"
           "请安装 Android SDK Platform-Tools 30.0.0 或更新的版本（Google 的 platform-tools，"
           "或 Debian 13 的 adb 软件包），并让本工具使用它：放在 PATH 中，或用环境变量 ADB 指定 adb 的完整路径。"_s
        .arg(adb_path, found);
}

QString pair_guide_text()
{
    return u"Android 11 及以上的电视用「无线调试」连接，第一次需要先配对。在电视上依次打开：\n\n"
           "%1\n\n"
           "电视会显示「WLAN 配对码」（六位数字）和「IP 地址和端口」。把这里的地址和端口、配对码填入下面，"
           "点「开始配对」。配对成功后，再用「无线调试」页面上显示的「IP 地址和端口」连接（与配对端口不同）。"_s
        .arg(kPairPath);
}

QString connect_port_advice(const HostPort &target, PortState port, const QString &paired_host)
{
    // A port that answers with TLS is a pairing port and cannot be used for a connect.
    if (port == PortState::Tls) {
        return u"%1:%2 是无线调试的配对端口，只能用于配对，不能连接。%3"_s.arg(target.host).arg(target.port).arg(kConnectPortHint);
    }
    // A connect to 5555 on the host just paired, compared without case, draws the hint about the
    // wireless debugging port; any other case returns an empty string, meaning no advice.
    if (target.port == 5555 && !paired_host.isEmpty() && target.host.compare(paired_host, Qt::CaseInsensitive) == 0) {
        return u"这台电视刚刚通过无线调试配对，它的无线调试不使用 5555 端口。%1"_s.arg(kConnectPortHint);
    }
    return QString();
}

} // namespace korvantis
