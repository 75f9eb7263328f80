#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace korvantis {

// While an operation runs, the event loop keeps running (so the window is redrawn), but all user input
// aimed at the main window - clicks, keys, wheel, its close button - is thrown away. Boxes and choosers
// that the operation opens are windows of their own and stay usable. Starts that come by other routes
// (an accessibility press, a programmatic click) are refused by the application's run_operation.
class InputGuard : public QObject
{
public:
    explicit InputGuard(QWidget *main_window);
    ~InputGuard() override;

    bool active() const { return depth_ > 0; }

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

    QPointer<QWidget> main_window_;
    int depth_ = 0;
};

} // namespace korvantis
