#include "app/application.h"
#include "app/dialogs.h"
#include "app/input_guard.h"
#include "bridge/adb_locate.h"
#include "bridge/connect_rules.h"
#include "bridge/first_connect.h"
#include "bridge/pair_rules.h"
#include "bridge/process_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kServerStartLimit = 20; // seconds

// The serial of a screen that asks for permission: adb names it in "failed to authenticate to SERIAL".
QString unauthorized_serial(const AdbResult &result, const QString &ip)
{
    static const QRegularExpression named(u"failed to authenticate to ([^\\s]+)"_s);
    const QRegularExpressionMatch match = named.match(result.stdout_text + u'\n' + result.stderr_text);
    return match.hasMatch() ? match.captured(1) : korvantis::connected_serial(QString(), ip);
}

QString key_fingerprint()
{
    const QString path = QDir(korvantis::adb_key_folder()).filePath(u"adbkey.pub"_s);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (auto fingerprint = korvantis::adb_key_fingerprint(file.read(64 * 1024)))
            return *fingerprint;
    }
    return u"（未找到本机的密钥 %1）"_s.arg(QDir::toNativeSeparators(path));
}

} // namespace

void Application::connect_device()
{
    const QString ip = ip_entry->text().trimmed();
    if (ip.isEmpty()) {
        show_message(korvantis::BoxKind::Warning, u"提示"_s, u"请输入智慧屏IP地址！"_s);
        return;
    }
    // An attempt forgets the screen it may replace: its own runs name no device (run_adb_child), and
    // one that fails leaves none named.
    device_serial.clear();
    // Saved before the attempt, so a failed address is still offered at the next start.
    save_last_ip(ip);
    show_status(u"正在连接..."_s);

    // A client that finds no server forks one and waits until it is ready before doing its own work.
    // Killed while it waits, it takes the new server down with it (the server cannot report that it is
    // ready and ends), and a command started just then loses its connection to it. Newer servers on
    // Linux wait up to 3 s for their first USB scan, so the 3-second disconnect below could be killed
    // so. The server is started on its own first, with the limit of a connect; the outcome is ignored
    // here, as with the disconnect: the connect reports whatever remains wrong.
    (void)run_adb_child({u"start-server"_s}, kServerStartLimit, korvantis::Capture::Discard);
    // Drop every network connection first; whatever this run does, the attempt goes on.
    (void)run_adb_child({u"disconnect"_s}, 3, korvantis::Capture::Discard);
    // Stopped (the window is closing): no outcome to tell; nothing is connected.
    if (operation_cancelled()) {
        set_connected_state(false);
        return;
    }

    const korvantis::ChildOutcome outcome = run_adb_child({u"connect"_s, ip}, 20, korvantis::Capture::AdbText);
    switch (outcome.kind) {
    case korvantis::ChildOutcome::Kind::TimedOut:
        show_message(korvantis::BoxKind::Error, u"❌ 连接超时"_s,
                     u"连接 %1 超时！\n\n请检查以下事项：\n• 智慧屏与电脑在同一Wi-Fi网络\n"
                     "• 智慧屏「设置 → 关于 → 版本号」连续点击7次开启开发者模式\n"
                     "• 「开发者选项」中已开启「ADB调试」\n• 部分型号需额外开启「网络ADB调试」\n"_s.arg(ip));
        set_connected_state(false);
        return;
    case korvantis::ChildOutcome::Kind::FailedToStart:
        show_message(korvantis::BoxKind::Error, u"连接异常"_s,
                     korvantis::adb_start_failure_text(outcome.result.stderr_text, korvantis::current_adb_search()));
        set_connected_state(false);
        return;
    case korvantis::ChildOutcome::Kind::Cancelled:
        set_connected_state(false);
        return;
    case korvantis::ChildOutcome::Kind::Finished:
        break;
    }

    // adb exits 0 whether or not it connected; only its words tell.
    const korvantis::ConnectAnswer answer = korvantis::classify_connect_answer(outcome.result);
    QString serial;
    bool asks_permission = answer == korvantis::ConnectAnswer::Unauthorized;
    if (answer == korvantis::ConnectAnswer::Connected) {
        serial = korvantis::connected_serial(outcome.result.stdout_text, ip);
        // A client may report the connection while the screen still asks for the key to be allowed.
        device_serial = serial;
        const AdbResult state = run_adb_command({u"get-state"_s}, 5);
        device_serial.clear();
        if (operation_cancelled()) {
            set_connected_state(false);
            return;
        }
        asks_permission = korvantis::classify_device_state(state) == korvantis::DeviceState::Unauthorized;
    } else if (asks_permission) {
        serial = unauthorized_serial(outcome.result, ip);
    }
    if (asks_permission) {
        QString words = korvantis::connect_failure_detail(outcome.result);
        const PermissionOutcome permission = wait_for_permission(serial, &words);
        // Stopped by the user: no failure to tell.
        if (permission == PermissionOutcome::Cancelled) {
            set_connected_state(false);
            return;
        }
        if (permission == PermissionOutcome::Refused) {
            // Every client connects again on its own after the drop, and each new connection puts the
            // prompt up again on the screen: the tool lets go of it.
            (void)run_adb_child({u"disconnect"_s, serial}, 3, korvantis::Capture::Discard);
        }
        if (permission != PermissionOutcome::Allowed) {
            show_message(korvantis::BoxKind::Error, u"❌ 连接失败"_s,
                         korvantis::permission_failure_text(ip, permission == PermissionOutcome::Refused,
                                                            key_fingerprint(), words));
            set_connected_state(false);
            return;
        }
    }

    if (answer == korvantis::ConnectAnswer::Connected || asks_permission) {
        // Every later command names this screen, the load below included.
        device_serial = serial;
        show_message(korvantis::BoxKind::Information, u"✅ 连接成功"_s, u"已连接到智慧屏：%1"_s.arg(korvantis::address_with_port(ip)));
        load_installed_apps_with_labels();
        // On even when the load failed: adb holds the connection; the lists are just empty.
        set_connected_state(true);
        if (!operation_cancelled())
            offer_reapply();
        return;
    }
    QString failure = korvantis::connect_failure_text(ip, answer, korvantis::connect_failure_detail(outcome.result));
    // Wireless debugging has a pairing port and a connect port, and neither is 5555: which port to use
    // goes first. adb says only "failed to connect" after 10 s for a pairing port; a look at it tells.
    if (const auto target = korvantis::connect_target(ip);
        target && (answer == korvantis::ConnectAnswer::Refused || answer == korvantis::ConnectAnswer::Unreachable)) {
        const korvantis::PortState port =
            answer == korvantis::ConnectAnswer::Refused ? korvantis::PortState::Refused : probe_port(*target);
        const QString advice = korvantis::connect_port_advice(*target, port, paired_host);
        if (!advice.isEmpty())
            failure = advice + u"\n\n"_s + failure;
    }
    show_message(korvantis::BoxKind::Error, u"❌ 连接失败"_s, failure);
    set_connected_state(false);
}

Application::PermissionOutcome Application::wait_for_permission(const QString &serial,
                                                                                             QString *words)
{
    const QString fingerprint = key_fingerprint();
    const qint64 limit_ms = qint64(permission_wait_seconds) * 1000;
    QElapsedTimer steady;
    steady.start();
    const auto now_ms = [&] { return wait_clock_ms ? wait_clock_ms() : steady.elapsed(); };
    const qint64 start_ms = now_ms();
    PermissionOutcome outcome = PermissionOutcome::NoAnswer;
    device_serial = serial;
    // The lines of the wait need the status line's whole width.
    QWidget *disclaimer = root->findChild<QWidget *>(u"disclaimer_label"_s);
    const bool disclaimer_shown = disclaimer && !disclaimer->isHidden();
    if (disclaimer_shown)
        disclaimer->hide();
    // The connect button stops the wait: the one input let through while it lasts.
    connect_btn->setText(u"取消"_s);
    wait_stoppable_ = true;
    auto stop = std::make_unique<korvantis::InputGuard::Opening>(input_guard(), connect_btn);
    // A screen that refuses the key closes the connection; the client then reports it offline for a
    // fraction of a second (every client measured: about 0.25 s) and connects again on its own, which a
    // poll once a second mostly misses. The server's own list of changes sees each one.
    QProcess track;
    korvantis::apply_child_start_settings(track);
    track.setStandardInputFile(QProcess::nullDevice());
    track.setStandardErrorFile(QProcess::nullDevice());
    track.start(adb_path, {u"track-devices"_s});
    QByteArray track_stream;
    bool dropped = false;
    const auto read_track = [&] {
        track_stream += track.readAllStandardOutput();
        dropped = korvantis::track_shows_drop(&track_stream, serial) || dropped;
    };
    bool asked = false; // the client has called it unauthorized during this wait
    for (;;) {
        const int left = int(std::max<qint64>(0, limit_ms - (now_ms() - start_ms)) / 1000);
        show_status(korvantis::permission_wait_status(left, fingerprint));
        const AdbResult state = run_adb_command({u"get-state"_s}, 5);
        const korvantis::DeviceState now = korvantis::classify_device_state(state);
        if (operation_cancelled()) {
            outcome = PermissionOutcome::Cancelled;
            break;
        }
        if (now == korvantis::DeviceState::Device) {
            outcome = PermissionOutcome::Allowed;
            break;
        }
        read_track();
        // The screen dropped the connection: the prompt was answered "deny". Offline comes between the
        // drop and the client's own new connection.
        if (dropped || now == korvantis::DeviceState::Gone || (asked && now == korvantis::DeviceState::Offline)) {
            if (now == korvantis::DeviceState::Gone || now == korvantis::DeviceState::Offline)
                *words = state.stderr_text.trimmed();
            else
                *words = u"adb track-devices: %1 offline"_s.arg(serial);
            outcome = PermissionOutcome::Refused;
            break;
        }
        if (!state.stderr_text.trimmed().isEmpty())
            *words = state.stderr_text.trimmed();
        asked = asked || now == korvantis::DeviceState::Unauthorized;
        if (now_ms() - start_ms >= limit_ms)
            break;
        // About once a second; the window goes on being drawn, and the operation guard keeps other
        // input out.
        if (wait_pause) {
            wait_pause(1000);
        } else {
            QEventLoop pause;
            QTimer::singleShot(1000, &pause, &QEventLoop::quit);
            QObject::connect(&cancellation_, &korvantis::Cancellation::requested_now, &pause, &QEventLoop::quit);
            QObject::connect(&track, &QProcess::readyReadStandardOutput, &pause, [&] {
                read_track();
                if (dropped)
                    pause.quit();
            });
            pause.exec();
        }
        if (operation_cancelled()) {
            outcome = PermissionOutcome::Cancelled;
            break;
        }
    }
    track.kill();
    track.waitForFinished(3000);
    stop.reset();
    wait_stoppable_ = false;
    connect_btn->setText(u"连接"_s);
    device_serial.clear();
    // Back to the one line of a connect in progress, which the outcome's box finds as after any connect.
    set_status(u"正在连接..."_s);
    if (disclaimer_shown)
        disclaimer->show();
    return outcome;
}

void Application::disconnect_device()
{
    // Forgotten first: this run drops every network connection, and nothing names the screen after it.
    device_serial.clear();
    // The outcome does not matter: the box and the indicator say the same either way.
    (void)run_adb_command({u"disconnect"_s}, 5);
    show_message(korvantis::BoxKind::Information, u"提示"_s, u"已断开所有 ADB 连接。"_s);
    set_connected_state(false);
}
