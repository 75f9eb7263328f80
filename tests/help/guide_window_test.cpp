/*
 * Opens the guide window the way a user does, by clicking the guide_btn of a real Application, and
 * checks the window's size and frame, the spacing of its wrapped lines, the link between its
 * separate scroll bar and the text view, that the text cannot be edited, that several windows live
 * independently, and that they close with the main window. init and cleanup run around every test
 * slot, so each test gets a fresh temporary working directory and a fresh application.
 * press_guide_button is the only way the tests get a window.
 */
#include "app/application.h"
#include "help/guide_text.h"
#include "help/guide_window.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFrame>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using korvantis::GuideWindow;

// The guide window as the user reaches it: through the guide button of a real application object,
// built in an empty working directory so that no stray config.json is read.
class GuideWindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work_;
    // The working directory from before init; cleanup restores it once the application is gone.
    QString old_cwd_;
    // Built in init after the directory change and reset in cleanup, so each test has its own
    // application and its own guide windows.
    std::unique_ptr<Application> app_;

    QWidget *root() const { return app_->root; }

    // Only direct children of the root are counted, because a guide window is a top-level window
    // parented to the root, as window_properties checks.
    QList<GuideWindow *> guide_windows() const
    {
        return root()->findChildren<GuideWindow *>(Qt::FindDirectChildrenOnly);
    }

    // Returns the window one click adds, or nullptr if the button is missing, if the click did not
    // add exactly one guide window, or if that window is never exposed. Every caller checks the
    // result with QVERIFY.
    GuideWindow *press_guide_button()
    {
        const int before = guide_windows().size();
        auto *button = root()->findChild<QPushButton *>(u"guide_btn"_s);
        if (!button)
            return nullptr;
        button->click();
        const QList<GuideWindow *> windows = guide_windows();
        if (windows.size() != before + 1)
            return nullptr;
        // Qt keeps children in the order they were added, so the new window is the last one.
        GuideWindow *window = windows.last();
        if (!QTest::qWaitForWindowExposed(window))
            return nullptr;
        return window;
    }

    // Top of each display line of the text, relative to the document, paragraph by paragraph.
    struct DisplayLine
    {
        // Zero-based block number; the failure message in line_spacing adds 1 to it.
        int paragraph;
        qreal top;
        qreal bottom;
    };
    // Walks the blocks in document order and adds each block layout's position to each line's
    // offset, which places every display line in document coordinates. The document has to be laid
    // out first, which is why line_spacing forces a layout before calling it.
    static QList<DisplayLine> display_lines(QTextEdit *text)
    {
        QList<DisplayLine> lines;
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
            const QTextLayout *layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const qreal top = layout->position().y() + line.y();
                lines.append({block.blockNumber(), top, top + line.height()});
            }
        }
        return lines;
    }

private slots:
    // Enters the empty directory before the application is built, then waits for the root to be
    // exposed so clicks and geometry act on a shown window.
    void init()
    {
        QVERIFY(work_.isValid());
        old_cwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work_.path()));
        app_ = std::make_unique<Application>();
        root()->show();
        QVERIFY(QTest::qWaitForWindowExposed(root()));
    }

    void cleanup()
    {
        // The application and its windows go first, while the temporary directory is still
        // current.
        app_.reset();
        QDir::setCurrent(old_cwd_);
    }

    void window_properties()
    {
        GuideWindow *window = press_guide_button();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), u"\U0001F4CC 如何开启智慧屏开发者选项-Velmora"_s);
        QCOMPARE(window->size(), QSize(520, 420));
        QVERIFY(window->isWindow());
        QCOMPARE(window->windowType(), Qt::Window);
        QCOMPARE(window->parentWidget(), root());
        // Non-modal: no modal widget is active and the main window stays enabled beside the guide.
        QCOMPARE(window->windowModality(), Qt::NonModal);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(root()->isEnabled());
        // Resizable both ways.
        QVERIFY(window->minimumWidth() < 520 && window->maximumWidth() > 520);
        QVERIFY(window->minimumHeight() < 420 && window->maximumHeight() > 420);

        auto *frame = window->findChild<QFrame *>(u"guide_frame"_s);
        QVERIFY(frame);
        // A 10-pixel margin on every side: at 520 by 420 the frame is at (10, 10) and measures 500
        // by 400.
        QCOMPARE(frame->geometry(), window->rect().adjusted(10, 10, -10, -10));
        window->resize(700, 500);
        // Layout follows a resize through the event loop, hence QTRY. 700 by 500 less 20 each way
        // gives 680 by 480.
        QTRY_COMPARE(frame->geometry(), QRect(10, 10, 680, 480));

        auto *text = window->findChild<QTextEdit *>(u"guide_text"_s);
        auto *bar = window->findChild<QScrollBar *>(u"guide_scrollbar"_s);
        QVERIFY(text && bar);
        QCOMPARE(text, window->text_area());
        QCOMPARE(bar, window->scroll_bar());
        QCOMPARE(text->font().family(), u"Microsoft YaHei"_s);
        QCOMPARE(text->font().pointSize(), 10);
        QCOMPARE(text->lineWrapMode(), QTextEdit::WidgetWidth);
        QVERIFY(text->wordWrapMode() != QTextOption::NoWrap);
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->toPlainText(), korvantis::developer_guide_text());

        // The text fills the frame but for the scroll bar, which stands at its right, full height.
        QCOMPARE(bar->orientation(), Qt::Vertical);
        QVERIFY(bar->isVisible());
        // The text's own vertical bar is hidden; guide_scrollbar stands in for it and is kept in
        // step with it.
        QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(bar->geometry().right(), frame->width() - 1);
        QCOMPARE(bar->geometry().top(), 0);
        QCOMPARE(bar->height(), frame->height());
        // The text takes the rest of the width. With the 680-wide frame and a bar 16 wide, for
        // example, the text is 664 by 480.
        QCOMPARE(text->geometry(), QRect(0, 0, frame->width() - bar->width(), frame->height()));

        // The view starts at line 1.
        QCOMPARE(bar->value(), 0);
        QCOMPARE(text->verticalScrollBar()->value(), 0);
        QCOMPARE(text->textCursor().position(), 0);
    }

    // 5 px above every line; 3 px between the display lines of a wrapped line; nothing else.
    void line_spacing()
    {
        GuideWindow *window = press_guide_button();
        QVERIFY(window);
        window->resize(300, 420); // so that several lines wrap
        // The resize is applied through the event loop, so the test waits until the viewport has
        // narrowed.
        QTRY_VERIFY(window->text_area()->viewport()->width() < 300);
        QTextEdit *text = window->text_area();
        QTextDocument *document = text->document();
        document->documentLayout()->documentSize(); // lays out

        const QList<DisplayLine> lines = display_lines(text);
        // The root frame's top margin is the document margin plus the 5 pixels above the first
        // line.
        const qreal page_top = document->rootFrame()->frameFormat().topMargin() - 5;
        QCOMPARE(page_top, document->documentMargin());
        QCOMPARE(qRound(lines.first().top - page_top), 5);
        int wrapped = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // The distance from one display line's bottom to the next one's top. A line ending at
            // 40 and a next line starting at 43 give 3, which must be a wrap within one paragraph;
            // a gap of 5 must start a new paragraph.
            const int gap = qRound(lines[i].top - lines[i - 1].bottom);
            const bool same_paragraph = lines[i].paragraph == lines[i - 1].paragraph;
            wrapped += same_paragraph;
            QVERIFY2(gap == (same_paragraph ? 3 : 5),
                     qPrintable(u"paragraph %1: gap %2"_s.arg(lines[i].paragraph + 1).arg(gap)));
        }
        // More than five wraps make sure the 3-pixel case really ran at this width.
        QVERIFY(wrapped > 5);

        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QTextBlockFormat format = block.blockFormat();
            // Every block has a fixed 3-pixel line distance and no space below it.
            QCOMPARE(format.lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
            QCOMPARE(format.lineHeight(), 3.0);
            QCOMPARE(format.bottomMargin(), 0.0);
        }
    }

    void scroll_bar_linked_both_ways()
    {
        GuideWindow *window = press_guide_button();
        QVERIFY(window);
        QTextEdit *text = window->text_area();
        // The text edit's own hidden bar, which holds the real scroll position that bar mirrors.
        QScrollBar *view = text->verticalScrollBar();
        QScrollBar *bar = window->scroll_bar();
        QVERIFY(view->maximum() > 0);
        QCOMPARE(bar->maximum(), view->maximum());
        QCOMPARE(bar->pageStep(), view->pageStep());

        // Clicking the bar below its slider scrolls the text down.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 25));
        // At value 0 the slider is at the top, so a click 25 pixels above the bar's bottom lands
        // below it and steps down.
        QVERIFY(bar->value() > 0);
        QCOMPARE(view->value(), bar->value());
        // The paragraph at the viewport's corner is no longer the first one, so the text itself
        // moved.
        QVERIFY(text->cursorForPosition(QPoint(5, 5)).blockNumber() > 0);

        // Moving the bar directly (as dragging does) moves the view.
        bar->setValue(bar->maximum());
        QCOMPARE(view->value(), view->maximum());

        // The mouse wheel over the text moves the bar's slider.
        const QPoint centre = text->viewport()->rect().center();
        // An angle delta of 240 is two notches of 120. A positive y scrolls up, so the view leaves
        // its maximum.
        QWheelEvent wheel(centre, text->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(text->viewport(), &wheel);
        QVERIFY(view->value() < view->maximum());
        QCOMPARE(bar->value(), view->value());

        // Narrowing re-wraps the lines: the view gets longer and the slider follows.
        const int wide_maximum = bar->maximum();
        const int wide_lines = display_lines(text).size();
        window->resize(260, 420);
        // The lines re-wrap once the resize is processed, so the test waits for the range to grow,
        // then checks that range, step and value match again.
        QTRY_VERIFY(bar->maximum() > wide_maximum);
        QVERIFY(display_lines(text).size() > wide_lines);
        QCOMPARE(bar->maximum(), view->maximum());
        QCOMPARE(bar->pageStep(), view->pageStep());
        QCOMPARE(bar->value(), view->value());

        // Taller: the page step follows the view's height.
        window->resize(260, 600);
        QTRY_COMPARE(bar->pageStep(), view->pageStep());
        QCOMPARE(bar->maximum(), view->maximum());
    }

    void two_presses_give_two_windows()
    {
        GuideWindow *first = press_guide_button();
        GuideWindow *second = press_guide_button();
        QVERIFY(first && second && first != second);
        QCOMPARE(guide_windows().size(), 2);
        QCOMPARE(second->windowTitle(), first->windowTitle());
        QCOMPARE(second->text_area()->toPlainText(), first->text_area()->toPlainText());
        QVERIFY(first->isVisible() && second->isVisible());

        // Each lives on its own: closing one leaves the other and the main window open.
        QPointer<GuideWindow> closed = first;
        first->close();
        // The pointer turns null only after the deferred deletion of the closed window, hence
        // QTRY.
        QTRY_VERIFY(closed.isNull());
        QVERIFY(second->isVisible());
        QVERIFY(root()->isVisible());
        QCOMPARE(guide_windows().size(), 1);
    }

    void typing_changes_nothing()
    {
        GuideWindow *window = press_guide_button();
        QVERIFY(window);
        QTextEdit *text = window->text_area();
        text->setFocus();
        // The clipboard has content, so Ctrl+V would paste if the text were writable.
        QApplication::clipboard()->setText(u"pasted"_s);
        QSignalSpy changes(text->document(), &QTextDocument::contentsChange);
        QTest::keyClicks(text, u"abc 1"_s);
        // A key press that carries only text, with no key code.
        QKeyEvent wide_key(QEvent::KeyPress, 0, Qt::NoModifier, u"中"_s);
        QApplication::sendEvent(text, &wide_key);
        QInputMethodEvent composed;
        composed.setCommitString(u"中文"_s);
        QApplication::sendEvent(text->viewport(), &composed);
        QTest::keyClick(text, Qt::Key_Return);
        QTest::keyClick(text, Qt::Key_Backspace);
        QTest::keyClick(text, Qt::Key_Delete);
        QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
        // Select all, cut, then delete: on a writable editor this would empty the document
        // wherever the cursor was.
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_Delete);
        QCOMPARE(text->toPlainText(), korvantis::developer_guide_text());
        // Any edit, even one reversed later, would have emitted contentsChange.
        QCOMPARE(changes.count(), 0);
    }

    void closing_the_main_window_closes_every_guide_window_and_ends_the_run()
    {
        QList<QPointer<GuideWindow>> windows;
        bool timed_out = false;
        // Stays -1 if the first timer never fired, which fails the comparison after the run.
        int still_visible = -1;
        // With a zero delay, the presses and the close run inside the event loop that app_->run()
        // starts.
        QTimer::singleShot(0, root(), [&] {
            windows.append(press_guide_button());
            windows.append(press_guide_button());
            root()->close();
            // They close with the main window, not only when the program winds down.
            still_visible = 0;
            // Counted right after the close, so windows hidden only at shutdown would still count.
            for (const QPointer<GuideWindow> &window : windows)
                still_visible += window && window->isVisible();
        });
        // Only a guard against a run that never ends: under Wine a window takes seconds to be exposed.
        QTimer::singleShot(20000, root(), [&] {
            timed_out = true;
            // Exit status 1 ends the loop, so run() returns and the test reports the time-out
            // instead of hanging.
            QCoreApplication::exit(1);
        });
        app_->run(); // returns when the event loop ends
        QVERIFY(!timed_out);
        QCOMPARE(windows.size(), 2);
        QCOMPARE(still_visible, 0);
        QVERIFY(!root()->isVisible());
        for (const QPointer<GuideWindow> &window : windows)
            QVERIFY(window.isNull() || !window->isVisible());
        QVERIFY(guide_windows().isEmpty());
    }
};

// Creates the QApplication and runs every private slot, with init and cleanup around each one.
QTEST_MAIN(GuideWindowTest)
#include "guide_window_test.moc"
