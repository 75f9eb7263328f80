#include "app/application.h"
#include "app/dialogs.h"
#include "apps/inventory.h"

using namespace Qt::Literals::StringLiterals;

void VazeduRodivUvuzirIvozadavo::load_installed_apps_with_labels()
{
    show_status(u"正在加载应用列表..."_s);
    const AdbResult listing = run_adb_command({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s}, 10);
    // Any error output means the listing cannot be trusted, whatever the standard output holds.
    if (!listing.stderr_text.isEmpty()) {
        show_message(korvantis::BoxKind::Error, u"失败"_s, u"获取应用列表失败："_s + listing.stderr_text);
        set_connected_state(false);
        return;
    }
    const QStringList packages = korvantis::parse_package_listing(listing.stdout_text);

    // Built aside and swapped in whole, so the inventory only ever holds this load's records.
    InstalledApps apps;
    apps.reserve(packages.size());
    installed_apps_info.clear();
    const QString total = QString::number(packages.size());
    for (qsizetype i = 0; i < packages.size(); ++i) {
        show_status(u"正在解析应用名称 (%1/%2)..."_s.arg(i + 1).arg(total));
        apps.append({packages.at(i), get_app_label(packages.at(i))});
    }
    korvantis::sort_by_label(apps);
    installed_apps_info = std::move(apps);
    update_listboxes();
    set_status(u"已连接"_s);
}

QString VazeduRodivUvuzirIvozadavo::get_app_label(const QString &package)
{
    if (!korvantis::is_android_package_name(package))
        return korvantis::fallback_label(package);
    const AdbResult dump = run_adb_command({u"shell"_s, u"dumpsys"_s, u"package"_s, package}, 5);
    if (!dump.stdout_text.isEmpty()) {
        if (auto label = korvantis::extract_label(dump.stdout_text))
            return *label;
    }
    return korvantis::fallback_label(package);
}
