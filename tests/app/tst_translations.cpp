#include "app/qt_translations.h"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QTranslator>

using namespace Qt::Literals::StringLiterals;

// The standard buttons of boxes and choosers and the entries' context menus come from Qt itself; they
// must read Chinese like the rest of the tool on every system, not only on a Chinese one.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void every_system_gets_chinese_buttons_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English system") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("German system") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("Chinese system") << QLocale(QLocale::Chinese, QLocale::China);
    }

    void every_system_gets_chinese_buttons()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        for (QTranslator *translator : qApp->findChildren<QTranslator *>())
            QCoreApplication::removeTranslator(translator);
        korvantis::install_qt_translations(*qApp);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), u"确定"_s);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), u"是(&Y)"_s);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), u"否(&N)"_s);
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), u"复制(&C)"_s);
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
