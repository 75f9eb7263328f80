// The list file comes from anywhere: every way it can be wrong is refused with a message that says
// where, a package name that could run as a command on the screen never gets through, and what the
// tool writes reads back as it was.

#include "apps/app_list_file.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using korvantis::AppListFile;
using korvantis::ListedApp;
using korvantis::WantedState;

// Registered so a whole expected AppListFile can sit in a QTest column and be compared with
// QCOMPARE.
Q_DECLARE_METATYPE(AppListFile)

namespace
{

// Fills the header with maker and model and splices the apps bytes in unchecked. This lets a test
// put a non-array there, as "apps not an array" does.
QByteArray list_with_apps(const QByteArray &apps)
{
    return R"({"format":"korvantis-app-list","version":1,"maker":"Lumavi","model":"Vista-43","apps":)"_ba + apps +
           "}"_ba;
}

// Two good entries, then `third`.
QByteArray list_with_third(const QByteArray &third)
{
    // The first two entries are valid, so any error raised must name entry 3. This checks that
    // entries are counted from 1.
    return list_with_apps(R"([{"package":"com.kv.ads","state":"removed"},
                              {"package":"com.kv.voice","state":"disabled"},)"_ba +
                          third + "]"_ba);
}

// Puts a comma before every entry but the first, so a count of 0 gives "[]". The package names are
// numbered, so no two are duplicates and none are merged away.
QByteArray many_entries(int count)
{
    QByteArray apps = "[";
    for (int i = 0; i < count; ++i)
        apps += (i ? ","_ba : QByteArray()) + R"({"package":"com.kv.app)" + QByteArray::number(i) +
                R"(","state":"removed"})";
    return list_with_apps(apps + "]");
}

// Returns an empty string on success. Comparing it with QString() therefore asserts success and
// shows the actual message if reading failed.
QString error_of(const std::variant<AppListFile, QString> &result)
{
    const QString *error = std::get_if<QString>(&result);
    return error ? *error : QString();
}

} // namespace

class TestAppListFile : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a file that must be refused, paired with the exact message, which names the
    // entry or byte where the fault lies.
    void hostile_files_are_refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        // The byte count starts at 1. The parser stops at the unquoted word, the 12th byte: brace,
        // the quoted key (8 bytes), colon, space, then k.
        QTest::newRow("not JSON") << R"({"format": korvantis})"_ba << u"文件不是有效的 JSON（第 12 个字节附近）"_s;
        QTest::newRow("empty file") << QByteArray() << u"文件不是有效的 JSON（第 1 个字节附近）"_s;
        // A valid JSON array at the root gets the same refusal as a file of another format.
        QTest::newRow("array at the root") << "[]"_ba << u"不是本工具的清单文件"_s;
        QTest::newRow("another format") << R"({"format":"korvantis-changes","version":1,"apps":[]})"_ba
                                        << u"不是本工具的清单文件"_s;
        QTest::newRow("no format") << R"({"version":1,"apps":[]})"_ba << u"不是本工具的清单文件"_s;
        QTest::newRow("version 2") << R"({"format":"korvantis-app-list","version":2,"apps":[]})"_ba
                                   << u"清单版本 2 不受支持"_s;
        // A version written as text is treated as missing, not as version 1.
        QTest::newRow("version as text") << R"({"format":"korvantis-app-list","version":"1","apps":[]})"_ba
                                         << u"清单缺少版本号"_s;
        QTest::newRow("model a number") << R"({"format":"korvantis-app-list","version":1,"model":4,"apps":[]})"_ba
                                        << u"清单的“model”不是文本"_s;
        QTest::newRow("apps missing") << R"({"format":"korvantis-app-list","version":1})"_ba
                                      << u"清单缺少应用列表（“apps”）"_s;
        QTest::newRow("apps not an array")
            << list_with_apps(R"({"package":"com.kv.ads"})") << u"清单的“apps”不是列表"_s;
        // Inserting spaces equal to the byte limit after the opening brace keeps the JSON valid.
        // Only the size check can then refuse it.
        QByteArray padded = list_with_apps("[]");
        padded.insert(1, QByteArray(korvantis::kMaxAppListBytes, ' '));
        QTest::newRow("over 1 MiB") << padded << u"文件超过 1 MiB"_s;
        // One entry over the limit must be refused. five_thousand_entries_are_all_kept checks that
        // the limit itself is accepted.
        QTest::newRow("5,001 entries") << many_entries(korvantis::kMaxAppListEntries + 1) << u"清单超过 5000 项"_s;
        QTest::newRow("entry not an object")
            << list_with_third(R"("com.kv.music")") << u"第 3 项：不是一个应用的记录"_s;
        QTest::newRow("package for a shell") << list_with_third(R"({"package":"com.x;reboot","state":"removed"})")
                                             << u"第 3 项：包名“com.x;reboot”不是有效的安卓包名"_s;
        QTest::newRow("package a path") << list_with_third(R"({"package":"../../etc","state":"removed"})")
                                        << u"第 3 项：包名“../../etc”不是有效的安卓包名"_s;
        QTest::newRow("package empty") << list_with_third(R"({"package":"","state":"removed"})")
                                       << u"第 3 项：包名为空"_s;
        QTest::newRow("package missing") << list_with_third(R"({"state":"removed"})") << u"第 3 项：缺少包名"_s;
        QTest::newRow("package a number")
            << list_with_third(R"({"package":12,"state":"removed"})") << u"第 3 项：包名不是文本"_s;
        QTest::newRow("state gone") << list_with_third(R"({"package":"com.kv.music","state":"gone"})")
                                    << u"第 3 项：状态“gone”无法识别"_s;
        QTest::newRow("state missing") << list_with_third(R"({"package":"com.kv.music"})") << u"第 3 项：缺少状态"_s;
        QTest::newRow("name a number") << list_with_third(R"({"package":"com.kv.music","name":5,"state":"removed"})")
                                       << u"第 3 项：名称不是文本"_s;
        // A bad entry after a duplicate still counts by its place in the file.
        QTest::newRow("bad after a duplicate")
            << list_with_apps(R"([{"package":"com.kv.ads","state":"removed"},{"package":"com.kv.ads","state":"removed"},
                                  {"package":"com.kv.x","state":"removed"},{"package":"a b","state":"removed"}])")
            << u"第 4 项：包名“a b”不是有效的安卓包名"_s;
    }
    void hostile_files_are_refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QCOMPARE(error_of(korvantis::read_app_list(bytes)), error);
    }

    // A hostile name is shown cut short and without what could break or reorder the message.
    void hostile_names_are_shown_safely()
    {
        // The JSON escapes decode to a real right-to-left override and a newline, followed by 500
        // letters, inside the package name.
        const QByteArray package = "\\u202e\\n" + QByteArray(500, 'x');
        const QString error = error_of(
            korvantis::read_app_list(list_with_third(R"({"package":")" + package + R"(","state":"removed"})")));
        QVERIFY(error.startsWith(u"第 3 项：包名“"_s));
        QVERIFY(!error.contains(u'\n'));
        QVERIFY(!error.contains(QChar(0x202e)));
        QVERIFY(error.contains(u'…'));
        // The name is cut with an ellipsis, so the whole message stays under 100 characters
        // however long the name is.
        QVERIFY(error.size() < 100);
    }

    void good_files_are_read_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<AppListFile>("expected");
        // Only format, version and apps are required. Maker, model, the two other header fields
        // and the entry name all default to empty.
        QTest::newRow("only what is needed")
            << R"({"format":"korvantis-app-list","version":1,"apps":[{"package":"com.kv.ads","state":"removed"}]})"_ba
            << AppListFile{{}, {}, {}, {}, {{u"com.kv.ads"_s, {}, WantedState::Removed}}};
        QTest::newRow("no apps") << list_with_apps("[]") << AppListFile{u"Lumavi"_s, u"Vista-43"_s, {}, {}, {}};
        // A repeated package keeps its first entry's name and state. Later copies are dropped, not
        // merged.
        QTest::newRow("duplicates counted once")
            << list_with_apps(R"([{"package":"com.kv.ads","name":"广告","state":"removed"},
                                  {"package":"com.kv.voice","state":"disabled"},
                                  {"package":"com.kv.ads","name":"别的","state":"disabled"}])")
            << AppListFile{u"Lumavi"_s,
                       u"Vista-43"_s,
                       {},
                       {},
                       {{u"com.kv.ads"_s, u"广告"_s, WantedState::Removed},
                        {u"com.kv.voice"_s, {}, WantedState::Disabled}}};
        // Windows editors put a byte order mark first.
        QTest::newRow("byte order mark") << "\xef\xbb\xbf"_ba + list_with_apps("[]")
                                         << AppListFile{u"Lumavi"_s, u"Vista-43"_s, {}, {}, {}};
    }
    // The parsed file must equal the expected one field by field, including the order of apps.
    void good_files_are_read()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(AppListFile, expected);
        const auto result = korvantis::read_app_list(bytes);
        QCOMPARE(error_of(result), QString());
        QCOMPARE(std::get<AppListFile>(result), expected);
    }

    // Exactly kMaxAppListEntries entries is within the limit, and none may be dropped.
    void five_thousand_entries_are_all_kept()
    {
        const auto result = korvantis::read_app_list(many_entries(korvantis::kMaxAppListEntries));
        QCOMPARE(std::get<AppListFile>(result).apps.size(), korvantis::kMaxAppListEntries);
    }

    // The model's quotes and the name's newline must survive escaping, and an entry without a name
    // must read back with an empty name.
    void written_lists_read_back()
    {
        const AppListFile list{u"光屏"_s,
                           u"光屏电视 4A \"Pro\""_s,
                           u"11"_s,
                           u"2026-12-18T04:38:00Z"_s,
                           {{u"com.kv.ads"_s, u"广告\n推送"_s, WantedState::Removed},
                            {u"com.kv.voice"_s, u"语音助手"_s, WantedState::Disabled},
                            {u"com.kv.nameless"_s, {}, WantedState::Removed}}};
        const QByteArray bytes = korvantis::write_app_list(list);
        QVERIFY(bytes.endsWith('\n'));
        QVERIFY(bytes.contains(u"语音助手"_s.toUtf8())); // UTF-8 as it is, readable in any editor
        // State is written as a word, with a space after the colon in the indented output.
        QVERIFY(bytes.contains("\"state\": \"disabled\""));
        const auto result = korvantis::read_app_list(bytes);
        QCOMPARE(error_of(result), QString());
        QCOMPARE(std::get<AppListFile>(result), list);
    }

    // The name is the cleaned model, a hyphen, the date as year, month and day digits, then .json.
    void default_file_names_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"Vista-43"_s << u"Vista-43-20261218.json"_s;
        QTest::newRow("Chinese") << u"智能电视"_s << u"智能电视-20261218.json"_s;
        // Each character Windows refuses in file names becomes one underscore.
        QTest::newRow("what Windows refuses") << u"a/b\\c:d*e?f\"g<h>i|j"_s << u"a_b_c_d_e_f_g_h_i_j-20261218.json"_s;
        // Tab and ideographic space count as blanks and become underscores too.
        QTest::newRow("blanks") << u"Mi TV\t4A\u3000S"_s << u"Mi_TV_4A_S-20261218.json"_s;
        QTest::newRow("control character") << u"TV\u0001X"_s << u"TV_X-20261218.json"_s;
        // Blanks at either end are trimmed, not turned into underscores.
        QTest::newRow("blanks around") << u"  Vista  "_s << u"Vista-20261218.json"_s;
        // An empty or all-blank model falls back to a fixed Chinese name.
        QTest::newRow("empty") << QString() << u"智慧屏-20261218.json"_s;
        QTest::newRow("only blanks") << u"   "_s << u"智慧屏-20261218.json"_s;
    }
    void default_file_names()
    {
        QFETCH(QString, model);
        QFETCH(QString, name);
        // The date is passed in fixed, so the expected names never depend on the clock.
        QCOMPARE(korvantis::default_app_list_file_name(model, QDate(2026, 12, 18)), name);
    }
};

QTEST_GUILESS_MAIN(TestAppListFile)
#include "tst_app_list_file.moc"
