#include "app/application.h"
#include "app/dialogs.h"
#include "transfer/transfer_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// The failure box and the final status, for adb's own error and for a set refused before anything ran.
void show_install_failure(Application &app, const QString &error)
{
    app.show_message(korvantis::BoxKind::Error, u"安装失败"_s, u"安装失败："_s + error);
    app.set_status(u"安装失败"_s);
}

} // namespace

void Application::browse_apk()
{
    const QString path = dialogs().open_file(u"选择APK文件"_s, u"APK files (*.apk *.apks)"_s);
    if (path.isEmpty())
        return;
    apk_path_entry->setText(path);
}

void Application::install_apk_from_entry()
{
    // The entry keeps what the user typed; only the trimmed text is used.
    const QString path = apk_path_entry->text().trimmed();
    if (path.isEmpty()) {
        show_message(korvantis::BoxKind::Warning, u"提示"_s, u"请先选择或输入APK文件路径！"_s);
        return;
    }
    // isFile() follows links and is false for a folder, a missing path and one that cannot be read.
    if (!QFileInfo(path).isFile()) {
        show_message(korvantis::BoxKind::Error, u"错误"_s, u"APK文件不存在！\n请检查路径是否正确。"_s);
        return;
    }
    // The file is opened once: what is judged here is what is unpacked below.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    korvantis::InstallPlan plan = korvantis::plan_install(path, file);
    if (plan.kind == korvantis::InstallPlan::Kind::Refused) {
        show_install_failure(*this, plan.reason);
        return;
    }
    if (plan.kind == korvantis::InstallPlan::Kind::Apk && !korvantis::has_apk_extension(path) &&
        !dialogs().ask_yes_no(u"确认"_s, u"文件扩展名不是 .apk，是否仍要尝试安装？"_s))
        return;

    show_status(u"正在安装APK..."_s);
    AdbResult result;
    if (plan.kind == korvantis::InstallPlan::Kind::ApkSet) {
        // The parts go to adb as files of their own, from a folder of the system's that is removed with
        // everything in it when this ends, on every path.
        QTemporaryDir parts;
        QString reason = u"无法创建临时文件夹"_s;
        const QStringList files =
            parts.isValid() ? korvantis::extract_apk_set(file, plan.set, parts.path(), &reason) : QStringList();
        file.close();
        if (files.isEmpty()) {
            show_install_failure(*this, reason);
            return;
        }
        QStringList args{u"install-multiple"_s, u"-r"_s};
        for (const QString &part : files)
            args.append(QDir::toNativeSeparators(part));
        result = run_adb_command(args, 120);
    } else {
        file.close();
        result = run_adb_command({u"install"_s, u"-r"_s, path}, 120);
    }
    if (korvantis::install_succeeded(result)) {
        show_message(korvantis::BoxKind::Information, u"成功"_s, u"APK安装成功！"_s);
        load_installed_apps_with_labels();
        set_status(u"安装完成"_s);
        return;
    }
    show_install_failure(*this, korvantis::adb_error_text(result, u"未知错误"_s));
}
