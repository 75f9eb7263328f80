/*
 * Installs an application-wide event filter. While any Scope is alive, it drops user input bound
 * for the main window unless a gap lets it through, and it turns a close of that window into a
 * call to on_close_request. Gaps come from let_through or Opening and are weighed per target
 * widget by passes. The filter stays installed for the guard's whole life, and Scope only counts
 * nesting.
 */
#include "app/input_guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

namespace korvantis {

InputGuard::InputGuard(QWidget *main_window) : main_window_(main_window)
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputGuard::~InputGuard()
{
    // The application may already be gone when the guard is destroyed, and then there is no filter
    // to remove.
    if (auto *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void InputGuard::let_through(QWidget *widget, Passage passage)
{
    // Gaps stay in the list here. A destroyed widget leaves a null pointer, which passes skips.
    gaps_.append({widget, passage});
}

InputGuard::Opening::Opening(InputGuard &guard, QWidget *widget) : guard_(guard), widget_(widget)
{
    guard_.let_through(widget, Passage::Everything);
}

InputGuard::Opening::~Opening()
{
    // Removes every gap for this widget, including any added through let_through, and also sweeps
    // out gaps whose widgets were destroyed.
    guard_.gaps_.removeIf([this](const Gap &gap) { return gap.widget == widget_ || !gap.widget; });
}

bool InputGuard::aimed_at_main_window(QObject *watched) const
{
    if (!main_window_)
        return false;
    // Any widget whose top-level window is the main window counts. A dialog is a window of its
    // own, so it does not.
    if (auto *widget = qobject_cast<QWidget *>(watched))
        return widget->window() == main_window_;
    if (auto *window = qobject_cast<QWindow *>(watched))
        return window == main_window_->windowHandle();
    return false;
}

bool InputGuard::passes(QWidget *widget, QEvent::Type type) const
{
    for (const Gap &gap : gaps_) {
        // A gap covers its widget and all its descendants.
        if (!gap.widget || (gap.widget != widget && !gap.widget->isAncestorOf(widget)))
            continue;
        if (gap.passage == Passage::Everything)
            return true;
        if (type == QEvent::Wheel)
            return true;
        // A drag of the handle is a press, moves (never held back) and a release.
        const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                           type == QEvent::MouseButtonDblClick;
        // For Scrolling, a mouse press passes only when a scroll bar lies on the parent chain
        // between the target and the gap's widget.
        for (QWidget *w = widget; mouse && w && w != gap.widget; w = w->parentWidget()) {
            if (qobject_cast<QScrollBar *>(w))
                return true;
        }
    }
    return false;
}

bool InputGuard::eventFilter(QObject *watched, QEvent *event)
{
    // Outside any Scope, everything passes, including a close.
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
    // Mouse moves and hover events are not listed here, so they always pass.
    case QEvent::InputMethod: {
        if (!aimed_at_main_window(watched))
            return false;
        // The window hands each event on to the widget it is for, which is where passages are told
        // apart; only what reaches a widget is weighed.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            return false;
        if (passes(widget, event->type()))
            return false;
        event->accept();
        return true;
    }
    case QEvent::Close:
        if (aimed_at_main_window(watched)) {
            // Ignoring the event keeps the window open, and returning true keeps it from reaching
            // the window.
            event->ignore();
            if (on_close_request)
                on_close_request();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace korvantis
