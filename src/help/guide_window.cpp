#include "help/guide_window.h"

#include "help/guide_text.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextFrameFormat>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

namespace {

constexpr int kSpaceAbove = 5;   // px above each line of the text
constexpr int kSpaceBetween = 3; // px between the display lines of a wrapped line

// The text area's own (hidden) scroll bar. It reports every change of range, steps or value, so the
// visible bar beside the text can mirror the view exactly; the text area sets the page step only
// after the range, which the rangeChanged signal alone would miss.
class ViewScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;
    std::function<void()> changed;

protected:
    void sliderChange(SliderChange change) override
    {
        QScrollBar::sliderChange(change);
        if (changed)
            changed();
    }
};

void link_scroll_bars(QTextEdit *text, QScrollBar *visible)
{
    auto *view = new ViewScrollBar(Qt::Vertical);
    text->setVerticalScrollBar(view);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->changed = [view, visible] {
        visible->setRange(view->minimum(), view->maximum());
        visible->setPageStep(view->pageStep());
        visible->setSingleStep(view->singleStep());
        visible->setValue(view->value());
    };
    view->changed();
    // Dragging or clicking the visible bar scrolls the text; setValue stops the echo when equal.
    QObject::connect(visible, &QScrollBar::valueChanged, view, &QScrollBar::setValue);
}

} // namespace

GuideWindow::GuideWindow(QWidget *owner) : QWidget(owner, Qt::Window), owner_(owner)
{
    setObjectName(u"guide_window"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"📌 如何开启智慧屏开发者选项-Velmora"_s);
    resize(520, 420);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);

    auto *frame = new QFrame;
    frame->setObjectName(u"guide_frame"_s);
    frame->setFrameShape(QFrame::NoFrame);
    outer->addWidget(frame);

    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    text_ = new QTextEdit;
    text_->setObjectName(u"guide_text"_s);
    text_->setFont(QFont(u"Microsoft YaHei"_s, 10));
    text_->setLineWrapMode(QTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setAcceptRichText(false);

    scroll_bar_ = new QScrollBar(Qt::Vertical);
    scroll_bar_->setObjectName(u"guide_scrollbar"_s);
    link_scroll_bars(text_, scroll_bar_);

    row->addWidget(text_, 1);
    row->addWidget(scroll_bar_, 0);

    // 5 px above every line of the text; 3 px between the display lines of a wrapped line. The layout
    // adds the line distance below a paragraph's last display line too, and skips the top margin of
    // the first paragraph, so paragraphs get 5 - 3 px of top margin and the document 5 px more on top.
    QTextDocument *document = text_->document();
    QTextFrameFormat page = document->rootFrame()->frameFormat();
    page.setTopMargin(page.topMargin() + kSpaceAbove);
    document->rootFrame()->setFrameFormat(page);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat spacing = cursor.blockFormat();
    spacing.setTopMargin(kSpaceAbove - kSpaceBetween);
    spacing.setBottomMargin(0);
    spacing.setLineHeight(kSpaceBetween, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(spacing);
    cursor.insertText(developer_guide_text());
    text_->setReadOnly(true);

    text_->moveCursor(QTextCursor::Start);
    text_->verticalScrollBar()->setValue(0);

    // Closing the main window closes every guide window with it.
    if (owner_)
        owner_->installEventFilter(this);
}

bool GuideWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == owner_ && event->type() == QEvent::Close)
        close();
    return QWidget::eventFilter(watched, event);
}

GuideWindow *open_guide_window(QWidget *owner)
{
    auto *window = new GuideWindow(owner);
    window->show();
    return window;
}

} // namespace korvantis
