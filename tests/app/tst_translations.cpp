#include "app/qt_translations.h"

#include <QApplication>
#include <QLocale>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The standard buttons of boxes and choosers come from Qt itself; on a Chinese system they must read
// Chinese like the rest of the tool.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void chinese_system_gets_chinese_buttons()
    {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        korvantis::install_qt_translations(*qApp);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), u"确定"_s);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), u"是(&Y)"_s);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), u"否(&N)"_s);
    }
};

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
