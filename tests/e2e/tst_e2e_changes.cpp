// What was changed on a television, through the window with the real adb client and the simulated
// screen: the changes done again after a factory reset, undone from the window "变更记录", and carried to
// a second television in a list file; the screens' state read back with the test's own adb.
#include "e2e_fixture.h"

#include "app_fixture.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QByteArray kTelevision = R"({"serial": "VISTA55A0001", "device": {"manufacturer": "SimMaker", "model": "Vista 55"},
  "apps": [
    {"package": "com.android.tv.launcher", "label": "桌面", "partition": "system/priv", "home": true},
    {"package": "com.sim.tv.video", "label": "视频", "partition": "product"},
    {"package": "com.sim.tv.weather", "label": "天气", "partition": "system"},
    {"package": "com.sim.tv.ads", "label": "广告", "partition": "vendor"},
    {"package": "com.sim.tv.cast", "label": "投屏", "partition": "product"},
    {"package": "com.example.own", "label": "Own"}
]})";

// The same model in another room: another serial, and no video app.
const QByteArray kSecondTelevision = R"({"serial": "VISTA55A0002", "device": {"manufacturer": "SimMaker", "model": "Vista 55"},
  "apps": [
    {"package": "com.android.tv.launcher", "label": "桌面", "partition": "system/priv", "home": true},
    {"package": "com.sim.tv.weather", "label": "天气", "partition": "system"},
    {"package": "com.sim.tv.ads", "label": "广告", "partition": "vendor"},
    {"package": "com.sim.tv.cast", "label": "投屏", "partition": "product"}
]})";

// Looks in the main window first, then in the change window if one is open, so names like
// export_list_btn or undo_selected_btn resolve only after changes_btn has opened it; null when
// neither holds the name.
QPushButton *button(EndToEnd &e, const char *name)
{
    if (auto *btn = e.app().root->findChild<QPushButton *>(QLatin1StringView(name)))
        return btn;
    return e.app().changes_window ? e.app().changes_window->findChild<QPushButton *>(QLatin1StringView(name)) : nullptr;
}


// Asks the screen through the test's own adb server, not the tool. Only lines that begin with
// "package:" count: "package:com.sim.tv.cast" loses its 8-character prefix and is trimmed to
// "com.sim.tv.cast". The result is sorted, so comparisons do not depend on the screen's order.
// With options {"-d"}, only switched-off packages are listed.
QStringList listed(EndToEnd &e, const QString &address, const QStringList &options = {})
{
    QByteArray out;
    e.run_adb(QStringList{u"-s"_s, address, u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s} + options, &out);
    QStringList names;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("package:"))
            names.append(QString::fromUtf8(line.mid(8)).trimmed());
    }
    names.sort();
    return names;
}

// The screen's state as the tests compare it: what is listed, and what is switched off.
QStringList state_of(EndToEnd &e, const QString &address)
{
    // The "--" marker keeps the two lists apart, so a package that moves from listed to switched
    // off changes the result even when the names are the same.
    return listed(e, address) + QStringList{u"--"_s} + listed(e, address, {u"-d"_s});
}

// Counts the boxes before the press and checks only the first new one, since more boxes (such as
// an offer to apply changes again) may follow the success box. It is false when no box appeared at
// all.
bool connect_to(EndToEnd &e, const QString &address)
{
    e.app().ip_entry->setText(address);
    const qsizetype before = e.dialogs().shown.size();
    QTest::mouseClick(button(e, "connect_btn"), Qt::LeftButton);
    return e.dialogs().shown.size() > before && e.dialogs().shown.at(before).title == u"✅ 连接成功"_s;
}

// Queues a yes for the confirmation box before the click, because the scripted dialogs answer from
// that queue. The list defaults to the uninstall list.
void press(EndToEnd &e, const char *name, const QStringList &packages, QListWidget *list = nullptr)
{
    EndToEnd::select_packages(list ? list : e.app().uninstall_listbox, packages);
    e.dialogs().answers.append(true);
    QTest::mouseClick(button(e, name), Qt::LeftButton);
}

} // namespace

class TestChanges : public QObject
{
    Q_OBJECT

private slots:
    // Two removals and one switch-off, undone in part later: weather (removed) and cast (switched
    // off) come back, while ads stays removed.
    void a_reset_brings_the_changes_back_and_undo_takes_them_away()
    {
        EndToEnd e(kTelevision);
        QVERIFY2(e.ready(), qPrintable(e.error()));
        QVERIFY(connect_to(e, e.address()));
        press(e, "uninstall_btn", {u"com.sim.tv.weather"_s, u"com.sim.tv.ads"_s});
        QCOMPARE(e.dialogs().shown.last().text, u"卸载完成，成功 2/2 个"_s);
        press(e, "disable_btn", {u"com.sim.tv.cast"_s});
        QCOMPARE(e.dialogs().shown.last().text, u"停用完成，成功 1/1 个"_s);
        // A snapshot taken before the reset, used to check that applying the changes again gives
        // the same state.
        const QStringList before = state_of(e, e.address());

        // The factory reset: everything the maker put there is back.
        QVERIFY(e.reset_screen());
        // Replaces any queued answers with one yes, which accepts the offer to apply the changes
        // again.
        e.dialogs().answers = {true};
        QVERIFY(connect_to(e, e.address()));
        // The offer may be anywhere among the boxes, so all of them are searched by title.
        const auto offer = std::find_if(e.dialogs().shown.cbegin(), e.dialogs().shown.cend(),
                                        [](const auto &shown) { return shown.title == u"再次应用更改"_s; });
        QVERIFY(offer != e.dialogs().shown.cend());
        // The 3 is the two removals plus the one switch-off recorded above.
        QVERIFY2(offer->text.startsWith(u"上次移除或停用的 3 个应用又出现了"_s), qPrintable(offer->text));
        QCOMPARE(e.dialogs().shown.last().text, u"已再次应用，成功 3/3 个"_s);
        QCOMPARE(state_of(e, e.address()), before);

        // Undo from the window: the removal and the switch-off.
        QTest::mouseClick(button(e, "changes_btn"), Qt::LeftButton);
        QVERIFY(e.app().changes_window && e.app().changes_window->isVisible());
        QListWidget *rows = e.app().changes_listbox;
        QVERIFY2(rows->item(0)->text().contains(u" 移除 "_s) || rows->item(0)->text().contains(u" 停用 "_s),
                 qPrintable(rows->item(0)->text()));
        // KORVANTIS_E2E_SHOTS=folder keeps pictures of the tab and the window, to look at them.
        if (const QString shots = qEnvironmentVariable("KORVANTIS_E2E_SHOTS"); !shots.isEmpty()) {
            e.app().notebook->setCurrentIndex(1);
            QTest::qWait(300);
            e.app().root->grab().save(shots + u"/uninstall-tab-changes.png"_s);
            e.app().changes_window->grab().save(shots + u"/changes-window.png"_s);
        }
        // The rows of the change window are selected here, not those of the uninstall list.
        press(e, "undo_selected_btn", {u"com.sim.tv.weather"_s, u"com.sim.tv.cast"_s}, rows);
        QCOMPARE(e.dialogs().shown.last().text, u"撤销完成，成功 2/2 个"_s);
        const QStringList now = listed(e, e.address());
        QVERIFY(now.contains(u"com.sim.tv.weather"_s) && now.contains(u"com.sim.tv.cast"_s));
        // Cast was the only package switched off, so undoing it leaves the disabled list empty.
        QVERIFY(listed(e, e.address(), {u"-d"_s}).isEmpty());
        QVERIFY(!now.contains(u"com.sim.tv.ads"_s));
    }

    // The second television lacks the video app, so the list carries one entry that cannot be
    // applied there.
    void a_list_carries_the_changes_to_a_second_television()
    {
        EndToEnd e(kTelevision);
        QVERIFY2(e.ready(), qPrintable(e.error()));
        QVERIFY(e.start_second_screen(kSecondTelevision));
        QVERIFY(connect_to(e, e.address()));
        press(e, "uninstall_btn", {u"com.sim.tv.ads"_s, u"com.sim.tv.video"_s});
        press(e, "disable_btn", {u"com.sim.tv.cast"_s});
        QCOMPARE(e.dialogs().shown.last().text, u"停用完成，成功 1/1 个"_s);

        QTest::mouseClick(button(e, "changes_btn"), Qt::LeftButton);
        const QString list = e.scratch(u"vista.json"_s);
        // The save dialog answers with this path, which is where the list file is written.
        e.dialogs().saves = {list};
        QTest::mouseClick(button(e, "export_list_btn"), Qt::LeftButton);
        QVERIFY2(QFile::exists(list), qPrintable(e.dialogs().shown.last().text));

        QVERIFY(connect_to(e, e.second_address()));
        // A new screen: its record is empty.
        QCOMPARE(e.app().changes_listbox->count(), 0);
        e.dialogs().files = {list};
        // Picks all three offered rows, including the video row, which has no app to act on.
        e.dialogs().picks = {QList<int>{0, 1, 2}};
        QTest::mouseClick(button(e, "import_list_btn"), Qt::LeftButton);
        QStringList pick_rows;
        for (const QString &row : e.dialogs().last_pick.rows)
            pick_rows.append(AppFixture::without_levels(row));
        QCOMPARE(pick_rows,
                 QStringList({u"广告 [系统] (com.sim.tv.ads)：将移除"_s, u"投屏 [系统] (com.sim.tv.cast)：将停用"_s,
                              u"视频 (com.sim.tv.video)：本机没有此应用"_s}));
        // 2/2 because the video row is not counted: only ads and cast are applied.
        QCOMPARE(e.dialogs().shown.last().text, u"清单已应用，成功 2/2 个"_s);
        const QStringList there = listed(e, e.second_address());
        QVERIFY(!there.contains(u"com.sim.tv.ads"_s));
        QCOMPARE(listed(e, e.second_address(), {u"-d"_s}), QStringList{u"com.sim.tv.cast"_s});
        // Only what was applied on this screen enters its record: the removal of ads and the
        // switch-off of cast.
        QCOMPARE(e.app().changes_listbox->count(), 2);
    }
};

QTEST_MAIN(TestChanges)
#include "tst_e2e_changes.moc"
