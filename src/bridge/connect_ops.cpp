#include "app/application.h"
#include "app/dialogs.h"
#include "bridge/connect_rules.h"
#include "bridge/process_runner.h"

#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kServerStartLimit = 20; // seconds
} // namespace

void VazeduRodivUvuzirIvozadavo::connect_device()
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
        show_message(korvantis::BoxKind::Error, u"连接异常"_s, u"启动连接时出错："_s + outcome.result.stderr_text);
        set_connected_state(false);
        return;
    case korvantis::ChildOutcome::Kind::Finished:
        break;
    }

    // adb exits 0 whether or not it connected; only its words on standard output tell.
    if (korvantis::connect_succeeded(outcome.result.stdout_text)) {
        // Every later command names this screen, the load below included.
        device_serial = korvantis::connected_serial(outcome.result.stdout_text, ip);
        show_message(korvantis::BoxKind::Information, u"✅ 连接成功"_s, u"已连接到智慧屏：%1:5555"_s.arg(ip));
        load_installed_apps_with_labels();
        // On even when the load failed: adb holds the connection; the lists are just empty.
        set_connected_state(true);
        return;
    }
    show_message(korvantis::BoxKind::Error, u"❌ 连接失败"_s,
                 u"无法连接到 %1\n\n详细信息：\n%2"_s.arg(ip, korvantis::connect_failure_detail(outcome.result)));
    set_connected_state(false);
}

void VazeduRodivUvuzirIvozadavo::disconnect_device()
{
    // Forgotten first: this run drops every network connection, and nothing names the screen after it.
    device_serial.clear();
    // The outcome does not matter: the box and the indicator say the same either way.
    (void)run_adb_command({u"disconnect"_s}, 5);
    show_message(korvantis::BoxKind::Information, u"提示"_s, u"已断开所有 ADB 连接。"_s);
    set_connected_state(false);
}
