#include "app_fixture.h"
#include "apps/apk_names.h"
#include "test_files.h"
#include "test_platform.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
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
    app_->change_records_path = work_.path() + QStringLiteral("/data/changes.json");
    app_->command_observer = [this](const QStringList &args, int timeout) { commands.append({args, timeout}); };
    // A run passes its limit the moment its child begins to hang (FakeAdb::Rule::hangs); any other
    // run has its real limit, stretched where children start slowly (under Wine a start now and then
    // stalls for seconds). So no outcome depends on how fast this machine is.
    app_->run_deadline = [this](const korvantis::ChildRun &run, QObject *context, const std::function<void()> &passed) {
        QTimer::singleShot(std::chrono::milliseconds(qint64(run.timeout_ms) * testplatform::kSlowStart), context,
                           passed);
        auto *watch = new QTimer(context);
        QObject::connect(watch, &QTimer::timeout, context,
                         [this, watch, passed, before = adb_.hang_reports()] {
                             if (adb_.hang_reports() > before) {
                                 watch->stop();
                                 passed();
                             }
                         });
        watch->start(10);
    };
    // The permission wait's seconds pass as it pauses, and only then.
    app_->wait_clock_ms = [this] { return wait_clock_ms_; };
    app_->wait_pause = [this](int ms) {
        wait_clock_ms_ += ms;
        QCoreApplication::processEvents();
    };
    // A look at a port of the screen never leaves the machine: tests that need one script it.
    app_->port_probe = [](const QString &, quint16) { return korvantis::PortState::NoAnswer; };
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

QStringList AppFixture::rows_without_levels(const QListWidget *list)
{
    QStringList texts;
    for (const QString &row : rows(list))
        texts.append(without_levels(row));
    return texts;
}

QString AppFixture::without_levels(QString text)
{
    for (const char16_t *mark : {u" [勿动]", u" [谨慎]", u" [可移除]"})
        text.remove(QString::fromUtf16(mark));
    return text;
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

bool AppFixture::children_gone() const
{
    for (qint64 pid : adb_.pids()) {
        if (testplatform::process_running(pid))
            return false;
    }
    return true;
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
