#pragma once

#include <QWidget>

class QFrame;
class QScrollBar;
class QTextEdit;

namespace korvantis {

// One developer-options guide window: a top-level window owned by the main window (it dies with it),
// not modal, showing the guide text read-only with a separate vertical scroll bar linked both ways.
// It closes itself when the main window closes, and frees itself when closed.
//
// Child object names: "guide_frame" (the frame inside the 10 px margins), "guide_text" (the text
// area), "guide_scrollbar" (the scroll bar at the right of the frame).
class GuideWindow : public QWidget
{
    Q_OBJECT

public:
    explicit GuideWindow(QWidget *owner);

    QTextEdit *text_area() const { return text_; }
    QScrollBar *scroll_bar() const { return scroll_bar_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *owner_;
    QTextEdit *text_;
    QScrollBar *scroll_bar_;
};

// Builds a new guide window owned by `owner`, shows it and returns at once.
GuideWindow *open_guide_window(QWidget *owner);

} // namespace korvantis
