// The levels of the maker's apps: the rules over what a manifest declares and what the screen runs, the
// notes shipped with the tool, and the line that explains a row.
#include "apps/app_levels.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using korvantis::AppAssessment;
using korvantis::AppLevel;
using korvantis::ManifestFacts;

// QFETCH and addColumn can only hold types registered with the meta-type system, so both types
// used as test columns are declared here.
Q_DECLARE_METATYPE(AppLevel)
Q_DECLARE_METATYPE(ManifestFacts)

namespace {

// Builds a default ManifestFacts and lets the lambda set only the fields a row is about, so every
// other fact stays at its default and cannot sway the level.
ManifestFacts facts(const std::function<void(ManifestFacts &)> &set)
{
    ManifestFacts f;
    set(f);
    return f;
}

// The default launcher is the same package that the "the current home" row uses, so tests that
// take the default still see that package as the screen's home.
korvantis::ScreenKeepers keepers(const QString &launcher = u"com.sim.tv.launcher"_s, const QString &ime = {})
{
    return {true, launcher, ime};
}

// Wraps a raw JSON array in the notes header and unpacks the result; std::get throws
// std::bad_variant_access if parse returned an error string, so a malformed fixture fails loudly.
korvantis::AppNotes notes_of(const QByteArray &apps)
{
    auto parsed = korvantis::AppNotes::parse(R"({"format": "korvantis-app-notes", "version": 1, "apps": )" + apps + "}");
    return std::get<korvantis::AppNotes>(parsed);
}

} // namespace

// Tests assess_app, the notes that feed it, the one-line explanation of a row, the built-in notes
// and the parser's refusals.
class TestAppLevels : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives one app and the level and first reason it must get. Rows alter one input at a
    // time from a preinstalled, readable app with a launcher icon and no facts, which is
    // Removable.
    void rules_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("preinstalled");
        QTest::addColumn<bool>("read");
        QTest::addColumn<ManifestFacts>("facts");
        QTest::addColumn<bool>("launcher");
        QTest::addColumn<AppLevel>("level");
        QTest::addColumn<QString>("first_reason");
        const QString pkg = u"com.sim.tv.app"_s;
        // An app that did not come preinstalled gets None whatever its facts, and gets no reasons.
        QTest::newRow("user's own") << pkg << false << true << ManifestFacts() << true << AppLevel::None << QString();
        QTest::newRow("launcher entry only") << pkg << true << true << ManifestFacts() << true << AppLevel::Removable
                                             << u"有桌面图标，清单中没有系统依赖它的迹象"_s;
        QTest::newRow("background") << pkg << true << true << ManifestFacts() << false << AppLevel::Careful
                                    << u"没有桌面图标：在后台为系统或其他应用工作"_s;
        // With read false, rules() passes no manifest at all. The facts column is then ignored,
        // and being unable to read it is itself grounds for Careful.
        QTest::newRow("manifest unread") << pkg << true << false << ManifestFacts() << true << AppLevel::Careful
                                         << u"未能读取它的应用清单"_s;
        // Only the system's shared uid yields Keep. The next row shows that any other shared uid
        // falls through to the plain launcher rule.
        QTest::newRow("system uid") << pkg << true << true << facts([](auto &f) { f.shared_user_id = u"android.uid.system"_s; })
                                    << true << AppLevel::Keep << u"以系统共享身份 android.uid.system 运行"_s;
        QTest::newRow("an app's own uid") << pkg << true << true << facts([](auto &f) { f.shared_user_id = u"com.sim.shared"_s; })
                                          << true << AppLevel::Removable << u"有桌面图标，清单中没有系统依赖它的迹象"_s;
        QTest::newRow("persistent") << pkg << true << true << facts([](auto &f) { f.persistent = true; }) << true
                                    << AppLevel::Keep << u"常驻进程：系统让它一直运行"_s;
        QTest::newRow("setup") << pkg << true << true << facts([](auto &f) { f.setup_wizard = true; }) << false
                               << AppLevel::Keep << u"开机设置向导：恢复出厂设置或系统更新后需要它完成设置"_s;
        QTest::newRow("tv input") << pkg << true << true << facts([](auto &f) { f.bound_services = {u"BIND_TV_INPUT"_s}; })
                                  << false << AppLevel::Keep << u"电视信号源（TV 输入服务）：移除后 HDMI 或电视频道可能无法使用"_s;
        // The authorities entry holds two names joined by a semicolon. Because one of them is
        // android.media.tv, the app is Keep and the reason names that authority. The next row,
        // with only a private authority, is merely Careful.
        QTest::newRow("tv programmes") << pkg << true << true
                                       << facts([](auto &f) { f.authorities = {u"com.sim.epg;android.media.tv"_s}; }) << true
                                       << AppLevel::Keep << u"系统读取它提供的数据（android.media.tv）"_s;
        QTest::newRow("a provider") << pkg << true << true << facts([](auto &f) { f.authorities = {u"com.sim.epg"_s}; })
                                    << true << AppLevel::Careful << u"向其他应用提供数据（com.sim.epg）"_s;
        QTest::newRow("accessibility") << pkg << true << true
                                       << facts([](auto &f) { f.bound_services = {u"BIND_ACCESSIBILITY_SERVICE"_s}; }) << true
                                       << AppLevel::Careful << u"无障碍服务"_s;
        QTest::newRow("another home") << pkg << true << true << facts([](auto &f) { f.home = true; }) << true
                                      << AppLevel::Careful << u"另一个桌面（HOME）"_s;
        // The package matches the launcher that rules() passes as the current home, so HOME
        // becomes Keep. The same fact on any other package gives Careful, as the row above shows.
        QTest::newRow("the current home") << u"com.sim.tv.launcher"_s << true << true << facts([](auto &f) { f.home = true; })
                                          << true << AppLevel::Keep << u"当前桌面"_s;
        // The current input method is recognised by package name against the IME passed in
        // rules(), even though this app has no launcher icon.
        QTest::newRow("the current input method") << u"com.sim.ime"_s << true << true
                                                  << facts([](auto &f) { f.bound_services = {u"BIND_INPUT_METHOD"_s}; })
                                                  << false << AppLevel::Keep << u"当前输入法"_s;
        // The framework package is Keep by name alone: it needs no readable manifest and no
        // launcher icon.
        QTest::newRow("the framework, unread") << u"android"_s << true << false << ManifestFacts() << false << AppLevel::Keep
                                               << u"系统框架"_s;
        // When a Careful fact and a Keep fact meet, the strongest level wins and its reason is
        // listed first, ahead of the provider reason.
        QTest::newRow("together: keep first")
            << pkg << true << true << facts([](auto &f) {
                   f.authorities = {u"com.sim.a"_s};
                   f.persistent = true;
               }) << false << AppLevel::Keep << u"常驻进程：系统让它一直运行"_s;
    }

    // Every row is assessed with the same launcher and IME, and with empty notes, so only manifest
    // facts and the launcher flag decide the level.
    void rules()
    {
        QFETCH(QString, package);
        QFETCH(bool, preinstalled);
        QFETCH(bool, read);
        QFETCH(ManifestFacts, facts);
        QFETCH(bool, launcher);
        QFETCH(AppLevel, level);
        QFETCH(QString, first_reason);
        const AppAssessment a = korvantis::assess_app(package, preinstalled, read ? std::optional(facts) : std::nullopt,
                                                      launcher, keepers(u"com.sim.tv.launcher"_s, u"com.sim.ime"_s), {});
        QCOMPARE(a.level, level);
        QCOMPARE(a.reasons.value(0), first_reason);
        // Reasons must be empty exactly when the level is None. Every other level has to carry at
        // least one reason.
        QCOMPARE(a.reasons.isEmpty(), level == AppLevel::None);
    }

    // A note raises a level, never lowers one that a fact gave; it may call a background app removable.
    void notes_data()
    {
        // Each row gives a note level and the app's own launcher and persistent facts. The column
        // "level" is the combined result the assessment must return.
        QTest::addColumn<QByteArray>("note_level");
        QTest::addColumn<bool>("launcher");
        QTest::addColumn<bool>("persistent");
        QTest::addColumn<AppLevel>("level");
        // A Removable app given a keep note rises to Keep.
        QTest::newRow("raises") << QByteArray("keep") << true << false << AppLevel::Keep;
        // Persistence already gives Keep, and a removable note cannot bring it down.
        QTest::newRow("does not lower keep") << QByteArray("removable") << true << true << AppLevel::Keep;
        // A background app is Careful on facts alone, yet a removable note is allowed to lower it.
        // This is the one case where a note may lower a level.
        QTest::newRow("a background app the notes know") << QByteArray("removable") << false << false << AppLevel::Removable;
        QTest::newRow("careful over removable") << QByteArray("careful") << true << false << AppLevel::Careful;
    }

    // Builds notes holding a single entry for com.sim.tv.ads and assesses that package with the
    // row's facts.
    void notes()
    {
        QFETCH(QByteArray, note_level);
        QFETCH(bool, launcher);
        QFETCH(bool, persistent);
        QFETCH(AppLevel, level);
        const korvantis::AppNotes n =
            notes_of(R"([{"package": "com.sim.tv.ads", "level": ")" + note_level + R"(", "note": "广告", "source": "x"}])");
        ManifestFacts f;
        f.persistent = persistent;
        const AppAssessment a = korvantis::assess_app(u"com.sim.tv.ads"_s, true, f, launcher, keepers(), n);
        QCOMPARE(a.level, level);
        QVERIFY(a.note && a.note->note == u"广告"_s);
        // The manifest's reasons stay beside the note.
        QVERIFY(!a.reasons.isEmpty());
        // A note on a package that is not there changes nothing else.
        QVERIFY(!korvantis::assess_app(u"com.sim.other"_s, true, f, launcher, keepers(), n).note);
    }

    // The explanation follows this pattern: label, package in full-width brackets, the level word,
    // the first reason, then the note text and its source.
    void explanation()
    {
        // Aggregate order is package, label, then a flag. The second call below gives only the
        // first two, leaving the flag at its default.
        InstalledApp app{u"com.sim.tv.ads"_s, u"广告"_s, true};
        const korvantis::AppNotes n = notes_of(R"([{"package": "com.sim.tv.ads", "level": "removable", "note": "推送广告。", "source": "某报告"}])");
        const AppAssessment a = korvantis::assess_app(app.package, true, ManifestFacts(), true, keepers(), n);
        QCOMPARE(korvantis::app_explanation(app, a),
                 u"广告（com.sim.tv.ads）：可移除。有桌面图标，清单中没有系统依赖它的迹象。说明：推送广告。（来源：某报告）"_s);
        // A default-constructed assessment produces the user-installed wording with no reason or
        // note part, matching the None level that rules() checks.
        QCOMPARE(korvantis::app_explanation({u"com.example.own"_s, u"Own"_s}, {}), u"Own（com.example.own）：用户自己安装的应用"_s);
    }

    // The notes that ship: the format, every entry complete, and enough of a television's packages.
    void shipped_notes()
    {
        // Checks the built-in notes for a minimum size. Every listed package must resolve through
        // find() to a real level and a source with a fixed scheme prefix, and QVERIFY2 names the
        // offending package.
        const korvantis::AppNotes &shipped = korvantis::AppNotes::builtin();
        // The size is printed on failure so a shrinking note set shows how far below 60 it fell.
        QVERIFY2(shipped.size() >= 60, qPrintable(QString::number(shipped.size())));
        for (const QString &package : shipped.packages()) {
            const korvantis::LevelNote *note = shipped.find(package);
            QVERIFY(note && note->level != AppLevel::None);
            QVERIFY2(note->source.startsWith(u"https://"_s), qPrintable(package));
        }
        QCOMPARE(shipped.find(u"com.android.providers.tv"_s)->level, AppLevel::Keep);
    }

    // Each row breaks exactly one rule, and parse must refuse the whole file for it.
    void bad_notes_data()
    {
        QTest::addColumn<QByteArray>("apps");
        // A package name containing a shell separator must be refused.
        QTest::newRow("a shell word") << QByteArray(R"([{"package": "a.b;reboot", "level": "keep", "note": "n", "source": "s"}])");
        QTest::newRow("no source") << QByteArray(R"([{"package": "a.b", "level": "keep", "note": "n"}])");
        QTest::newRow("unknown level") << QByteArray(R"([{"package": "a.b", "level": "maybe", "note": "n", "source": "s"}])");
        // The same package listed twice is an error in the notes file, unlike the app list file,
        // where duplicates are merged.
        QTest::newRow("twice") << QByteArray(R"([{"package": "a.b", "level": "keep", "note": "n", "source": "s"},)"
                                             R"( {"package": "a.b", "level": "keep", "note": "n", "source": "s"}])");
    }

    // parse returns a variant holding either the notes or an error message. A refusal is the
    // QString alternative.
    void bad_notes()
    {
        QFETCH(QByteArray, apps);
        const auto parsed = korvantis::AppNotes::parse(R"({"format": "korvantis-app-notes", "version": 1, "apps": )" + apps + "}");
        QVERIFY(std::holds_alternative<QString>(parsed));
    }
};

QTEST_APPLESS_MAIN(TestAppLevels)
#include "tst_app_levels.moc"
