// The first connect to a screen that asks whether this PC may debug it, through the real adb client and
// the simulated screen's adbd authentication: allowed while the tool waits, refused, never answered, a
// key the screen knows from before, and a screen that forgets the key between two connects; refused by a
// screen that closes the connection.

#include "e2e_fixture.h"

#include "app/settings.h"
#include "app_fixture.h"
#include "bridge/first_connect.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray kApps = R"([{"package": "com.example.alpha", "label": "Alpha"},
                             {"package": "com.example.beta", "label": "Beta"}])";
const QStringList kRows = {u"Alpha (com.example.alpha)"_s, u"Beta (com.example.beta)"_s};

QPushButton *button(EndToEnd &e, const char *name)
{
    return e.app().root->findChild<QPushButton *>(QLatin1StringView(name));
}

QStringList titles(EndToEnd &e)
{
    QStringList t;
    for (const auto &box : e.dialogs().shown)
        t.append(box.title);
    return t;
}

void press_connect(EndToEnd &e)
{
    e.app().ip_entry->setText(e.address());
    QTest::mouseClick(button(e, "connect_btn"), Qt::LeftButton);
}

QString fingerprint_in(const QString &home)
{
    QFile pub(home + u"/.android/adbkey.pub"_s);
    if (!pub.open(QIODevice::ReadOnly))
        return {};
    return korvantis::adb_key_fingerprint(pub.readAll()).value_or(QString());
}

// A key pair made before the test's adb server starts, as on a PC that has used adb before.
bool make_key(const QString &folder)
{
    QDir().mkpath(folder);
    QProcess keygen;
    keygen.start(u"adb"_s, {u"keygen"_s, folder + u"/adbkey"_s});
    return keygen.waitForFinished(30'000) && QFile::exists(folder + u"/adbkey.pub"_s);
}

// Does `then` once, from the event loop that runs while adb works, as soon as `ready` holds.
class Once
{
public:
    Once(std::function<bool()> ready, std::function<void()> then)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, ready, then] {
            if (!ready())
                return;
            timer_.stop();
            then();
        });
        timer_.start(50);
    }

private:
    QTimer timer_;
};

} // namespace

#define START(e, ...)                                                                                                  \
    EndToEnd e(__VA_ARGS__);                                                                                           \
    QVERIFY2(e.ready(), qPrintable(e.error()))

class TestEndToEndAuth : public QObject
{
    Q_OBJECT

private slots:
    // Allowed on the screen while the tool waits: listed, with no second press.
    void allowed_while_waiting()
    {
        START(e, kApps, {u"--auth"_s, u"accept-after:2500"_s});
        // The wait's seconds are counted in its pauses (each a real second, for the screen's answer to
        // come), so its first text reads 60 however slow the machine.
        qint64 paused_ms = 0;
        e.app().wait_clock_ms = [&] { return paused_ms; };
        e.app().wait_pause = [&](int ms) {
            QTest::qWait(ms);
            paused_ms += ms;
        };
        QStringList statuses;
        e.app().command_observer = [&](const QStringList &, int) { statuses.append(e.app().status_var); };
        press_connect(e);
        QCOMPARE(titles(e), QStringList{u"✅ 连接成功"_s});
        QCOMPARE(AppFixture::rows(e.app().uninstall_listbox), kRows);
        QCOMPARE(e.app().status_var, u"已连接"_s);
        QVERIFY(e.app().disconnect_btn->isEnabled());
        // The status line asked for the permission with this PC's fingerprint.
        const QString fingerprint = fingerprint_in(e.home());
        QVERIFY(!fingerprint.isEmpty());
        QVERIFY2(statuses.contains(korvantis::permission_wait_status(60, fingerprint)), qPrintable(statuses.join(u'\n')));
    }

    void not_allowed_data()
    {
        QTest::addColumn<QString>("mode");
        // A "deny" on a screen that keeps the connection looks to every client like no answer.
        QTest::newRow("denied") << u"deny-after:500"_s;
        QTest::newRow("nobody answers") << u"silent"_s;
    }
    // Refused, or never answered: the wait ends at its limit with what to do, and nothing is listed.
    void not_allowed()
    {
        QFETCH(QString, mode);
        START(e, kApps, {u"--auth"_s, mode});
        e.app().permission_wait_seconds = 4;
        press_connect(e);
        QCOMPARE(titles(e), QStringList{u"❌ 连接失败"_s});
        const QString text = e.dialogs().shown.at(0).text;
        QVERIFY2(text.contains(u"始终允许使用这台计算机进行调试"_s), qPrintable(text));
        QVERIFY(text.contains(u"撤消 USB 调试授权"_s));
        QVERIFY(text.contains(fingerprint_in(e.home())));
        QVERIFY(text.endsWith(u"Otherwise check for a confirmation dialog on your device."_s));
        QCOMPARE(e.app().status_var, u"未连接"_s);
        QVERIFY(!e.app().disconnect_btn->isEnabled());
        QCOMPARE(e.app().uninstall_listbox->count(), 0);
    }

    // A screen that closes the connection when its prompt is refused (after 3 s): every client reports it
    // offline for about a quarter of a second and then connects again on its own, with a new prompt on
    // the screen. The tool tells the refusal within 5 s of it, on the wait's own clock (a second for
    // each pause, so a poll each), not after its 60 s, and lets go of the screen.
    void refused_by_a_screen_that_drops_the_connection()
    {
        START(e, kApps, {u"--auth"_s, u"refuse-after:3000"_s});
        qint64 paused_ms = 0;
        e.app().wait_clock_ms = [&] { return paused_ms; };
        e.app().wait_pause = [&](int ms) {
            QTest::qWait(ms);
            paused_ms += ms;
        };
        int polls = 0;
        e.app().command_observer = [&](const QStringList &args, int) { polls += args.contains(u"get-state"_s); };
        press_connect(e);
        QCOMPARE(titles(e), QStringList{u"❌ 连接失败"_s});
        const QString text = e.dialogs().shown.at(0).text;
        QVERIFY2(text.contains(u"智慧屏拒绝了这台电脑的调试请求"_s), qPrintable(text));
        QVERIFY(text.contains(fingerprint_in(e.home())));
        // The first poll follows the connect at once, then one after each second of the wait.
        QVERIFY2(paused_ms <= 3000 + 5000, qPrintable(QString::number(paused_ms)));
        QVERIFY2(polls <= 1 + (3 + 5), qPrintable(QString::number(polls)));
        QVERIFY(e.sim_errors().contains("auth: refused"));
        QCOMPARE(e.app().status_var, u"未连接"_s);
        QCOMPARE(e.app().uninstall_listbox->count(), 0);
        // The client no longer holds the screen, so it does not connect again and prompt once more.
        QByteArray devices;
        e.run_adb({u"devices"_s}, &devices);
        QVERIFY2(!devices.contains(e.address().toUtf8()), devices.constData());
    }

    // A screen whose prompt nobody answers: "取消" (the connect button during the wait) ends the wait
    // at once, with no box; the tool is idle and not connected.
    void stopping_the_wait()
    {
        START(e, kApps, {u"--auth"_s, u"silent"_s});
        QPushButton *connect = button(e, "connect_btn");
        QElapsedTimer since_press;
        QString text_at_press;
        Once poll([&] { return e.app().status_var.startsWith(u"智慧屏正在请求调试授权"_s); }, [&] {
            text_at_press = connect->text();
            since_press.start();
            QTest::mouseClick(connect, Qt::LeftButton);
        });
        press_connect(e);
        QVERIFY2(since_press.isValid(), qPrintable(titles(e).join(u", "_s)));
        // The wait lasts 60 s; the press ends it in far less.
        QVERIFY2(since_press.elapsed() < 2000, qPrintable(QString::number(since_press.elapsed())));
        QCOMPARE(text_at_press, u"取消"_s);
        QCOMPARE(connect->text(), u"连接"_s);
        QCOMPARE(titles(e), QStringList());
        QVERIFY(!e.app().operation_running());
        QCOMPARE(e.app().status_var, u"未连接"_s);
        QVERIFY(!e.app().disconnect_btn->isEnabled());
        QCOMPARE(e.app().uninstall_listbox->count(), 0);
    }

    // A request to close the window during the wait ends it and closes the window at once, with the
    // settings file whole.
    void closing_during_the_wait()
    {
        START(e, kApps, {u"--auth"_s, u"silent"_s});
        QElapsedTimer since_close;
        Once poll([&] { return e.app().status_var.startsWith(u"智慧屏正在请求调试授权"_s); }, [&] {
            since_close.start();
            e.app().root->close();
        });
        press_connect(e);
        QVERIFY(since_close.isValid());
        QVERIFY2(since_close.elapsed() < 2000, qPrintable(QString::number(since_close.elapsed())));
        QVERIFY(!e.app().root->isVisible());
        QCOMPARE(titles(e), QStringList());
        QCOMPARE(testfiles::contents(u"config.json"_s), korvantis::serialize_last_ip(e.address()));
    }

    // A request to close the window while a slow screen sends a backup ends the pull and closes the
    // window at once; nothing of the backup is left in the chosen folder.
    void closing_during_a_backup()
    {
        const QJsonObject screen{{u"delays"_s, QJsonObject{{u"pull"_s, 60'000}}},
                                 {u"apps"_s, QJsonDocument::fromJson(kApps).array()}};
        START(e, QJsonDocument(screen).toJson());
        press_connect(e);
        QCOMPARE(titles(e), QStringList{u"✅ 连接成功"_s});
        const QString folder = e.scratch(u"backup"_s);
        QVERIFY(QDir().mkpath(folder));
        e.dialogs().folders = {folder};
        e.app().notebook->setCurrentIndex(2);
        e.app().backup_listbox->item(1)->setSelected(true);
        QElapsedTimer since_close;
        // The pull is under way once its staged file is in the folder.
        Once poll([&] { return !QDir(folder).isEmpty(); }, [&] {
            since_close.start();
            e.app().root->close();
        });
        QTest::mouseClick(button(e, "backup_btn"), Qt::LeftButton);
        QVERIFY(since_close.isValid());
        QVERIFY2(since_close.elapsed() < 2000, qPrintable(QString::number(since_close.elapsed())));
        QVERIFY(!e.app().root->isVisible());
        // The folder chooser, and no box after it.
        QCOMPARE(titles(e), QStringList({u"✅ 连接成功"_s, u"选择APK保存目录"_s}));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A key the screen trusts from before: no prompt, no wait.
    void key_trusted_from_before()
    {
        QTemporaryDir keys;
        QVERIFY(make_key(keys.path()));
        QFile pub(keys.filePath(u"adbkey.pub"_s));
        QVERIFY(pub.open(QIODevice::ReadOnly));
        const QString key = QString::fromUtf8(pub.readAll()).trimmed();
        const QJsonObject apps{{u"auth"_s, u"silent"_s},
                               {u"trusted_keys"_s, QJsonArray{key}},
                               {u"apps"_s, QJsonDocument::fromJson(kApps).array()}};
        START(e, QJsonDocument(apps).toJson());
        QDir().mkpath(e.home() + u"/.android"_s);
        QVERIFY(QFile::copy(keys.filePath(u"adbkey"_s), e.home() + u"/.android/adbkey"_s));
        QVERIFY(QFile::copy(keys.filePath(u"adbkey.pub"_s), e.home() + u"/.android/adbkey.pub"_s));
        int state_runs = 0;
        e.app().command_observer = [&](const QStringList &args, int) { state_runs += args.contains(u"get-state"_s); };
        press_connect(e);
        QCOMPARE(titles(e), QStringList{u"✅ 连接成功"_s});
        QCOMPARE(AppFixture::rows(e.app().uninstall_listbox), kRows);
        QCOMPARE(state_runs, 1); // the check after the connect, and no wait
    }

    // A screen that forgets the key between two connects asks again, and the second connect waits too.
    void screen_forgets_the_key()
    {
        START(e, kApps, {u"--auth"_s, u"accept-after:1000"_s, u"--forget-keys"_s});
        press_connect(e);
        QCOMPARE(titles(e), QStringList{u"✅ 连接成功"_s});
        QTest::mouseClick(button(e, "disconnect_btn"), Qt::LeftButton);
        QCOMPARE(e.app().status_var, u"未连接"_s);
        int state_runs = 0;
        e.app().command_observer = [&](const QStringList &args, int) { state_runs += args.contains(u"get-state"_s); };
        press_connect(e);
        QCOMPARE(titles(e), (QStringList{u"✅ 连接成功"_s, u"提示"_s, u"✅ 连接成功"_s}));
        QCOMPARE(AppFixture::rows(e.app().uninstall_listbox), kRows);
        QVERIFY(state_runs >= 2);
    }
};

QTEST_MAIN(TestEndToEndAuth)
#include "tst_e2e_auth.moc"
