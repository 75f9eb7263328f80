/*
 * Lets the user pick a local file and pushes it with adb to the path in the remote entry, or
 * /sdcard/ when that is blank, then reports success or adb's error in a box and on the status
 * line.
 */
#include "app/application.h"
#include "app/dialogs.h"
#include "transfer/transfer_rules.h"

#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;

void Application::push_file()
{
    // An empty filter offers every file.
    const QString local_path = dialogs().open_file(u"选择要推送的文件"_s, QString());
    if (local_path.isEmpty())
        return;
    const QString remote_path = korvantis::push_remote_path(remote_path_entry->text());

    show_status(u"正在推送文件..."_s);
    const korvantis::ChildOutcome outcome =
        run_adb_child({u"push"_s, local_path, remote_path}, 120, korvantis::Capture::AdbText);
    const AdbResult &result = outcome.result;
    // push_succeeded judges the whole outcome, exit status included, while the failure box quotes
    // only the captured text.
    if (korvantis::push_succeeded(outcome)) {
        show_message(korvantis::BoxKind::Information, u"成功"_s, u"文件已推送到："_s + remote_path);
        set_status(u"推送完成"_s);
        return;
    }
    show_message(korvantis::BoxKind::Error, u"推送失败"_s,
                 u"推送失败："_s + korvantis::adb_error_text(result, u"未知错误，请检查设备连接状态"_s));
    set_status(u"推送失败"_s);
}
