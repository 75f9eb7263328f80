/*
 * Turns adb's answers during a first connect into enums, and those enums into the texts the user
 * sees. Connect and get-state output are read from both streams joined, and the first matching
 * rule wins, so the order of the checks decides the class. track_shows_drop consumes framed
 * `track-devices` output in place, keeping any unfinished frame for the next call. The key
 * fingerprint and key folder give what the permission texts quote; every text is built with a
 * single multi-argument arg() where it holds adb's words, so a '%' in them is not substituted
 * again.
 */
#include "bridge/first_connect.h"

#include "bridge/adb_locate.h"
#include "bridge/connect_rules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

// The newline keeps a phrase from being matched across the seam of the two streams, and makes
// stderr start on its own line for the ^ anchors.
QString both(const AdbResult &result) { return result.stdout_text + u'\n' + result.stderr_text; }

} // namespace

ConnectAnswer classify_connect_answer(const AdbResult &result)
{
    const QString text = both(result);
    // Authentication first: some clients also print "connected to" for a device that is unauthorized.
    if (text.contains(u"failed to authenticate to"_s) || text.contains(u"unauthorized"_s))
        return ConnectAnswer::Unauthorized;
    // Success is judged on standard output alone, as connect_succeeded does, and only after the
    // authentication words have been ruled out.
    if (connect_succeeded(result.stdout_text))
        return ConnectAnswer::Connected;
    if (text.contains(u"Connection refused"_s, Qt::CaseInsensitive) || text.contains(u"(10061)"_s))
        return ConnectAnswer::Refused;
    if (text.contains(u"failed to resolve host"_s) || text.contains(u"(11001)"_s))
        return ConnectAnswer::Unresolved;
    if (text.contains(u"offline"_s))
        return ConnectAnswer::Offline;
    static const QRegularExpression unreachable(
        u"No route to host|Network is unreachable|timed out|\\((?:10060|10065|10051)\\)|failed to connect to [^ '\\n]+\\r?$"_s,
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    if (unreachable.match(text).hasMatch())
        return ConnectAnswer::Unreachable;
    return ConnectAnswer::Other;
}

DeviceState classify_device_state(const AdbResult &result)
{
    // An exact trimmed "device" wins before any substring search, so words in stderr cannot
    // override a clean answer.
    const QString out = result.stdout_text.trimmed();
    if (out == u"device"_s)
        return DeviceState::Device;
    const QString text = both(result);
    if (out == u"unauthorized"_s || text.contains(u"unauthorized"_s))
        return DeviceState::Unauthorized;
    if (out == u"offline"_s || text.contains(u"device offline"_s))
        return DeviceState::Offline;
    static const QRegularExpression gone(u"device '[^'\\n]*' not found|no devices/emulators found"_s);
    if (gone.match(text).hasMatch())
        return DeviceState::Gone;
    return DeviceState::Other;
}

bool track_shows_drop(QByteArray *stream, const QString &serial)
{
    const QByteArray wanted = serial.toUtf8();
    bool dropped = false;
    for (;;) {
        // CR and LF between frames are skipped; they are not part of any length.
        qsizetype at = 0;
        while (at < stream->size() && (stream->at(at) == '\r' || stream->at(at) == '\n'))
            ++at;
        if (stream->size() - at < 4)
            break;
        bool ok = false;
        const int length = stream->mid(at, 4).toInt(&ok, 16);
        if (!ok) { // not adb's framing: nothing after this can be read
            stream->clear();
            break;
        }
        QByteArray list;
        qsizetype end = at + 4;
        // CRs are dropped and not counted, so `end` can run past at + 4 + length when the client
        // wrote CR LF.
        while (end < stream->size() && list.size() < length) {
            if (stream->at(end) != '\r')
                list += stream->at(end);
            ++end;
        }
        // An incomplete frame leaves the stream untouched, so the next call reads it whole once
        // more bytes have arrived.
        if (list.size() < length)
            break;
        stream->remove(0, end);
        bool listed = false;
        for (const QByteArray &line : list.split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            if (tab < 0 || line.left(tab) != wanted)
                continue;
            listed = true;
            if (line.mid(tab + 1).trimmed() == "offline")
                dropped = true;
        }
        // A list without the serial counts as a drop; an empty frame "0000" also lands here, since
        // it lists no device.
        if (!listed)
            dropped = true;
    }
    // Once any frame read in this call shows a drop, the result stays true even if later frames
    // list the device again.
    return dropped;
}

std::optional<QString> adb_key_fingerprint(QByteArrayView adbkey_pub)
{
    QByteArray text = adbkey_pub.toByteArray().trimmed();
    const qsizetype blank = text.indexOf(' ');
    // Only the first field is decoded; whatever follows the first blank is dropped.
    if (blank >= 0)
        text.truncate(blank);
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // An Android public key: 4 + 4 + 256 + 256 + 4 bytes for RSA-2048.
    if (!decoded || decoded.decoded.size() < 16)
        return std::nullopt;
    const QByteArray md5 = QCryptographicHash::hash(decoded.decoded, QCryptographicHash::Md5);
    // toHex(':') on the 16-byte MD5 gives 16 pairs joined by colons, 47 characters, upper-cased as
    // the prompt shows them.
    return QString::fromLatin1(md5.toHex(':').toUpper());
}

QString adb_key_folder()
{
    // Each variable counts only when it is set and non-empty; otherwise the next place is tried.
    const QString user_home = qEnvironmentVariable("ANDROID_USER_HOME");
    if (!user_home.isEmpty())
        return user_home;
    const QString sdk_home = qEnvironmentVariable("ANDROID_SDK_HOME");
    if (!sdk_home.isEmpty())
        return QDir(sdk_home).filePath(u".android"_s);
    return QDir(QDir::homePath()).filePath(u".android"_s);
}

QString connect_section_caption()
{
    return u"1. 连接智慧屏（几秒内会提示连接成功；第一次连接时请在智慧屏上选择「允许」）"_s;
}

QString permission_wait_status(int seconds_left, const QString &fingerprint)
{
    // A screen that closes the connection on a "deny" is seen at once; one that keeps it open looks to adb
    // like no answer, until the wait ends.
    return u"智慧屏正在请求调试授权：请用遥控器勾选「始终允许」，再选择「允许」（还剩 %1 秒）\n"
           "电视上提示的密钥指纹应为：%2\n"
           "如果在电视上选择了「拒绝」：断开连接的电视会立即显示结果，其他电视要等倒计时结束；按「取消」可以立即停止等待"_s
        .arg(seconds_left)
        .arg(fingerprint);
}

QString permission_failure_text(const QString &ip, bool refused, const QString &fingerprint, const QString &adb_words)
{
    // A screen that was answered "deny" goes on calling the PC unauthorized, as one whose prompt nobody
    // answered: only a screen that drops the connection says no in a way adb can tell.
    const QString what = refused ? u"智慧屏拒绝了这台电脑的调试请求，并断开了连接。"_s
                                 : u"智慧屏在 60 秒内没有允许这台电脑调试：电视上的提示被拒绝，或无人响应。"_s;
    // One arg() call fills %1 to %4 in a single pass, so a '%' inside adb_words or the fingerprint
    // stays as written.
    return u"无法连接到 %1\n\n%2\n\n请这样做：\n"
           "1. 再按一次「连接」，电视上会弹出「允许 USB 调试吗？」\n"
           "2. 核对提示中的密钥指纹与本机的相同，用遥控器勾选「始终允许使用这台计算机进行调试」，再选择「允许」\n"
           "3. 如果提示不再出现：在「开发者选项」中选择「撤消 USB 调试授权」，关闭再打开「ADB调试」，然后重新连接\n\n"
           "本机的密钥指纹：\n%3\n\n详细信息：\n%4"_s.arg(ip, what, fingerprint, adb_words);
}

QString connect_failure_text(const QString &ip, ConnectAnswer answer, const QString &adb_words)
{
    QString what;
    switch (answer) {
    case ConnectAnswer::Refused:
        what = u"智慧屏拒绝了连接：网络调试可能没有开启，或它用的是另一个端口。\n"
               "• 在智慧屏「设置 → 开发者选项」中开启「ADB调试」和「网络ADB调试」（有的型号叫「无线调试」）\n"
               "• 有的智慧屏不用 5555 端口：在地址后写上它显示的端口，如 192.168.1.8:5555"_s;
        break;
    case ConnectAnswer::Unreachable:
        what = u"在网络上找不到这台智慧屏。\n"
               "• 核对 IP 地址（智慧屏「设置 → 关于」或「网络」中可以看到）\n"
               "• 智慧屏与电脑要在同一个 Wi-Fi 或局域网中，且智慧屏没有待机"_s;
        break;
    case ConnectAnswer::Unresolved:
        what = u"这个地址无法识别：请输入智慧屏的 IP 地址，如 192.168.1.8。"_s;
        break;
    case ConnectAnswer::Offline:
        what = u"智慧屏已连上，但处于离线状态（offline）：请在智慧屏上关闭再打开「ADB调试」，或重启智慧屏，然后重新连接。"_s;
        break;
    // These answers get no advice of their own, only the address and adb's words.
    case ConnectAnswer::Connected:
    case ConnectAnswer::Unauthorized:
    case ConnectAnswer::Other:
        return u"无法连接到 %1\n\n详细信息：\n%2"_s.arg(ip, adb_words);
    }
    return u"无法连接到 %1\n\n%2\n\n详细信息：\n%3"_s.arg(ip, what, adb_words);
}

QString adb_start_failure_text(const QString &error, const AdbSearch &search)
{
    return u"启动连接时出错：找不到 adb 程序，或它无法运行。\n\n本工具依次在这些位置查找 adb：\n%1\n\n%2\n\n详细信息：\n%3"_s.arg(
        adb_search_places(search), adb_missing_advice(search), error);
}

} // namespace korvantis
