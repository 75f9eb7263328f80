#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace korvantis {

// While an operation runs, the event loop keeps running (so the window is redrawn), but user input
// aimed at the main window - clicks, keys, wheel - is thrown away, except where a passage lets it
// through: the filter entries and the lists' scrolling, which start nothing, and the button that stops
// a wait. A request to close the window is held back and reported (on_close_request), so that the
// operation can stop and the window close once it has. Boxes and choosers that the operation opens are
// windows of their own and stay usable. Starts that come by other routes (an accessibility press, a
// programmatic click) are refused by the application's run_operation.
class InputGuard : public QObject
{
public:
    explicit InputGuard(QWidget *main_window);
    ~InputGuard() override;

    bool active() const { return depth_ > 0; }

    // Called when the main window is asked to close while an operation runs; the window stays open.
    std::function<void()> on_close_request;

    // What a passage lets through, to its widget and everything inside it.
    enum class Passage {
        Everything, // mouse and keys
        Scrolling,  // the wheel, and the mouse on scroll bars
    };
    // For as long as the widget lives.
    void let_through(QWidget *widget, Passage passage);

    // Lets everything through to one widget for as long as it lives (a button that stops a wait).
    class Opening
    {
    public:
        Opening(InputGuard &guard, QWidget *widget);
        ~Opening();
        Opening(const Opening &) = delete;
        Opening &operator=(const Opening &) = delete;

    private:
        InputGuard &guard_;
        QPointer<QWidget> widget_;
    };

    // Marks one running operation for as long as it lives; nests.
    class Scope
    {
    public:
        explicit Scope(InputGuard &guard) : guard_(guard) { ++guard_.depth_; }
        ~Scope() { --guard_.depth_; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        InputGuard &guard_;
    };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool aimed_at_main_window(QObject *watched) const;
    bool passes(QWidget *widget, QEvent::Type type) const;

    struct Gap
    {
        QPointer<QWidget> widget;
        Passage passage;
    };
    QPointer<QWidget> main_window_;
    QList<Gap> gaps_;
    int depth_ = 0;
};

} // namespace korvantis
