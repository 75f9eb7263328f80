#include "app/apk_drop.h"

#include "transfer/transfer_rules.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

namespace korvantis {

ApkDropTarget::ApkDropTarget(QWidget *main_window, std::function<bool()> busy,
                             std::function<void(const QString &)> dropped)
    : main_window_(main_window), busy_(std::move(busy)), dropped_(std::move(dropped))
{
    // The window itself takes drops, so a drag over a part that takes none still reaches it.
    main_window->setAcceptDrops(true);
    QCoreApplication::instance()->installEventFilter(this);
}

ApkDropTarget::~ApkDropTarget()
{
    if (auto *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool ApkDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!main_window_ || !widget || widget->window() != main_window_)
        return false;

    auto *drop = static_cast<QDropEvent *>(event); // the enter and move events are drop events too
    std::optional<QString> path;
    if (!busy_() && drop->mimeData() && (drop->possibleActions() & Qt::CopyAction))
        path = dropped_apk_path(drop->mimeData()->urls());
    if (!path) {
        drop->ignore();
        return true;
    }
    // Always a copy: a file manager that is told "moved" may delete the user's file.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop)
        dropped_(*path);
    return true;
}

} // namespace korvantis
