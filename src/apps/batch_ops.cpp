#include "app/application.h"
#include "app/dialogs.h"
#include "apk/apk_set.h"
#include "apps/batch_rules.h"
#include "apps/inventory.h"
#include "apps/staged_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

void Application::backup_apk()
{
    const QStringList packages = get_selected_packages(backup_listbox);
    if (packages.isEmpty()) {
        show_message(korvantis::BoxKind::Warning, u"提示"_s, u"请至少选择一个要备份的应用！"_s);
        return;
    }
    const QString folder = dialogs().choose_folder(u"选择APK保存目录"_s);
    if (folder.isEmpty())
        return;

    show_status(u"开始备份 %1 个APK..."_s.arg(packages.size()));
    int succeeded = 0;
    for (const QString &package : packages) {
        // Stopped: the backup in progress has left nothing behind (its staged file is gone), and the
        // rest is not started.
        if (operation_cancelled())
            return;
        if (backup_apk_single(package, folder))
            ++succeeded;
    }
    if (operation_cancelled())
        return;
    show_message(korvantis::BoxKind::Information, u"备份完成"_s,
                 u"成功备份 %1/%2 个APK\n保存路径：%3"_s.arg(succeeded).arg(packages.size()).arg(folder));
    set_status(u"备份完成"_s);
}

namespace {

// Whether a pulled part arrived whole: the pull passed its test and the file starts as the ZIP that
// every APK is (a client that stops early may leave an empty or cut file behind and still say little).
bool part_arrived(const korvantis::ChildOutcome &copy, const QString &local_path)
{
    if (!korvantis::pull_succeeded(copy))
        return false;
    QFile file(local_path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArrayView("PK\x03\x04");
}

// Copies every part (one pull each, with the copy's time limit each) into a staging folder beside the
// backup file, then writes "{package}.apks" through a staged file, so that an earlier set survives any
// failure. The staging folder and everything in it go when this returns, whatever the outcome.
bool backup_apk_set(Application &app, const QString &package, const QString &save_dir,
                    const QStringList &device_paths)
{
    const QString target = korvantis::join_local_path(save_dir, package + u".apks"_s);
    QTemporaryDir staging(target + u".parts-XXXXXX"_s);
    if (!staging.isValid())
        return false;
    QStringList local_paths;
    for (const QString &device_path : device_paths) {
        if (app.operation_cancelled())
            return false;
        // Qt gives the staging folder with "/"; adb gets the platform's separators, as with the install.
        const QString local_path =
            QDir::toNativeSeparators(staging.filePath(korvantis::device_file_name(device_path)));
        const korvantis::ChildOutcome copy =
            app.run_adb_child({u"pull"_s, device_path, local_path}, 30, korvantis::Capture::AdbText);
        if (!part_arrived(copy, local_path))
            return false;
        local_paths.append(local_path);
    }

    korvantis::StagedFile staged(target);
    if (!staged.reserve())
        return false;
    QFile out(staged.temp_path());
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const bool written = korvantis::write_apk_set(out, local_paths, nullptr);
    out.close();
    if (!written || out.error() != QFileDevice::NoError)
        return false;
    return staged.commit();
}

} // namespace

bool Application::backup_apk_single(const QString &package, const QString &save_dir)
{
    // The name comes from the screen: one that the screen's shell could parse as more than a name, or
    // that as a file name could leave the folder or name a device on Windows, is refused before
    // anything runs.
    if (!korvantis::is_android_package_name(package) || !korvantis::is_plain_file_name(package))
        return false;

    const AdbResult answer = run_adb_command({u"shell"_s, u"pm"_s, u"path"_s, package}, 8);
    // An app that the screen stores as several APK files answers with one "package:" line for each;
    // only all of them together install again, so they are kept together as one file.
    if (const std::optional<QStringList> parts = korvantis::split_device_paths_from_answer(answer.stdout_text))
        return backup_apk_set(*this, package, save_dir, *parts);
    const std::optional<QString> device_path = korvantis::device_path_from_answer(answer.stdout_text);
    if (!device_path)
        return false;

    // adb pulls into a temporary beside the backup file; only a copy that passes the test replaces an
    // earlier backup, so a failed or timed-out copy leaves that one as it was.
    korvantis::StagedFile staged(korvantis::join_local_path(save_dir, package + u".apk"_s));
    if (!staged.reserve())
        return false;
    const korvantis::ChildOutcome copy =
        run_adb_child({u"pull"_s, *device_path, staged.temp_path()}, 30, korvantis::Capture::AdbText);
    if (!korvantis::pull_succeeded(copy))
        return false;
    // An APK is never empty: a temporary without data is no backup and must not replace one.
    if (!staged.holds_data())
        return false;
    return staged.commit();
}
