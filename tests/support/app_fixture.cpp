#include "app_fixture.h"
#include "apps/apk_names.h"
#include "test_files.h"
#include "test_platform.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

AppFixture::AppFixture(const QByteArray *config)
{
    old_cwd_ = QDir::currentPath();
    QDir::setCurrent(work_.path());
    if (config) {
        QFile file(QStringLiteral("config.json"));
        if (file.open(QIODevice::WriteOnly))
            file.write(*config);
    }
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs_ = dialogs.get();
    app_ = std::make_unique<Application>(std::move(dialogs));
    // Names learnt by a test stay in its own folder.
    app_->name_cache_path = work_.path() + QStringLiteral("/cache/app-names.json");
    app_->command_observer = [this](const QStringList &args, int timeout) { commands.append({args, timeout}); };
    // Under Wine a child now and then stalls for seconds before it starts; with the limits stretched
    // alike, such a stall is not read as the screen's time-out. Tests of time-outs set their own.
    app_->limit_ms_per_second = 1000 * testplatform::kSlowStart;
    app_->root->show();
    (void)QTest::qWaitForWindowExposed(app_->root);
}

AppFixture::~AppFixture()
{
    app_.reset();
    QDir::setCurrent(old_cwd_);
    testfiles::remove_folder(work_.path());
}

QStringList AppFixture::rows(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

void AppFixture::click_rows(QListWidget *list, const QList<int> &rows)
{
    for (int row : rows) {
        const QRect rect = list->visualItemRect(list->item(row));
        if (rect.isValid() && list->viewport()->rect().contains(rect.center())) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        } else {
            // A row scrolled out of view: select it the way a click would.
            list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Toggle);
        }
    }
}

QPushButton *AppFixture::button(const char *name) const
{
    return app_->root->findChild<QPushButton *>(QLatin1StringView(name));
}

char *toString(const AppFixture::Command &command)
{
    return QTest::toString(command.args.join(QLatin1Char('|')) + QStringLiteral(" @") +
                           QString::number(command.timeout) + QStringLiteral("s"));
}

AppFixture::Command apk_files_command(int packages, const QStringList &prefix)
{
    return {prefix + QStringList{QStringLiteral("exec-out"), korvantis::apk_files_script()}, 10 + packages / 10};
}
