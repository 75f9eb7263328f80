#include "app/input_guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace korvantis {

InputGuard::InputGuard(QWidget *main_window) : main_window_(main_window)
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputGuard::~InputGuard()
{
    if (auto *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool InputGuard::aimed_at_main_window(QObject *watched) const
{
    if (!main_window_)
        return false;
    if (auto *widget = qobject_cast<QWidget *>(watched))
        return widget->window() == main_window_;
    if (auto *window = qobject_cast<QWindow *>(watched))
        return window == main_window_->windowHandle();
    return false;
}

bool InputGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (depth_ == 0)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
        if (aimed_at_main_window(watched)) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::Close:
        if (aimed_at_main_window(watched)) {
            event->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace korvantis
