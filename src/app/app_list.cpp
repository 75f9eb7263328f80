/*
 * Gives the tab lists a selection that skips rows the filter hides, and ties a filter entry and a
 * counts label to a list. AppList's press handler sets range_pressed_ when it handles a
 * Shift+click, and its release handler then takes the matching release. ListFinder hides the rows
 * whose app, level word or text misses the filter. It refilters every row when the text changes
 * and only the inserted or changed rows otherwise, then counts the shown and selected rows again.
 * close_on_escape puts a filter on a window that closes it on a plain Esc.
 */
#include "app/app_list.h"

#include "apps/app_levels.h"

#include "app/list_filter.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>

namespace korvantis {

void AppList::select_shown_rows()
{
    QItemSelection shown;
    for (int row = 0; row < count(); ++row) {
        if (!isRowHidden(row))
            shown.select(model()->index(row, 0), model()->index(row, 0));
    }
    // Select only adds to the selection, so hidden rows that are already selected stay selected.
    selectionModel()->select(shown, QItemSelectionModel::Select);
}

void AppList::keyPressEvent(QKeyEvent *event)
{
    // Qt's own select-all would take the hidden rows too.
    if (event->matches(QKeySequence::SelectAll)) {
        select_shown_rows();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void AppList::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex clicked = indexAt(event->position().toPoint());
    const QModelIndex anchor = currentIndex();
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier) && clicked.isValid() &&
        anchor.isValid()) {
        const int from = std::min(anchor.row(), clicked.row());
        const int to = std::max(anchor.row(), clicked.row());
        QItemSelection range;
        // Hidden rows in the range are skipped and keep whatever state they had; nothing is
        // deselected, so rows already selected stay selected.
        for (int row = from; row <= to; ++row) {
            if (!isRowHidden(row))
                range.select(model()->index(row, 0), model()->index(row, 0));
        }
        selectionModel()->select(range, QItemSelectionModel::Select);
        // The next range starts here.
        selectionModel()->setCurrentIndex(clicked, QItemSelectionModel::NoUpdate);
        // Marks the press as handled here, so the release that follows does not reach QListWidget
        // either.
        range_pressed_ = true;
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void AppList::mouseReleaseEvent(QMouseEvent *event)
{
    if (range_pressed_) {
        range_pressed_ = false;
        event->accept();
        return;
    }
    QListWidget::mouseReleaseEvent(event);
}

ListFinder::ListFinder(QListWidget *list, QLineEdit *entry, QLabel *counts,
                       std::function<const InstalledApp *(int row)> record)
    : QObject(entry), list_(list), entry_(entry), counts_(counts), record_(std::move(record))
{
    entry_->setPlaceholderText(QString::fromUtf16(kFilterPlaceholder));
    entry_->setClearButtonEnabled(true);
    entry_->installEventFilter(this);
    list_->installEventFilter(this);
    // A new text refilters every row; on an empty list last is -1 and the loop does nothing.
    QObject::connect(entry_, &QLineEdit::textChanged, this, [this] { refilter(0, list_->count() - 1); });
    QAbstractItemModel *model = list_->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, this,
                     [this](const QModelIndex &, int first, int last) { refilter(first, last); });
    QObject::connect(model, &QAbstractItemModel::dataChanged, this,
                     [this](const QModelIndex &from, const QModelIndex &to) { refilter(from.row(), to.row()); });
    // Removing rows or a reset changes no remaining row's match, only the counts.
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, this, &ListFinder::recount);
    QObject::connect(model, &QAbstractItemModel::modelReset, this, &ListFinder::recount);
    QObject::connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ListFinder::recount);
    recount();
}

void ListFinder::refilter(int first, int last)
{
    const QString filter = entry_->text();
    // first is clamped to 0 and last to the list's last row, so a range from a signal that runs
    // past the list is cut to fit it.
    for (int row = std::max(0, first); row <= last && row < list_->count(); ++row) {
        const InstalledApp *app = record_ ? record_(row) : nullptr;
        // The level's word finds the apps of that level too ("勿动", "谨慎", "可移除").
        const bool shown = app ? app_matches_filter(app->label, app->package, filter)
                                     || (app->level != AppLevel::None && app_matches_filter(level_word(app->level), {}, filter))
                               : app_matches_filter(list_->item(row)->text(), QString(), filter);
        list_->setRowHidden(row, !shown);
    }
    recount();
}

void ListFinder::recount()
{
    int shown = 0;
    for (int row = 0; row < list_->count(); ++row)
        shown += list_->isRowHidden(row) ? 0 : 1;
    QList<int> rows;
    // Selected rows that the filter hides are counted too; sorting and unique count each row once.
    for (const QModelIndex &index : list_->selectionModel()->selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    const auto selected = std::unique(rows.begin(), rows.end()) - rows.begin();
    counts_->setText(list_counts_text(shown, list_->count(), int(selected)));
}

namespace {

// A key that no widget of the window took comes to the window itself.
class EscapeCloser : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
            static_cast<QWidget *>(watched)->close();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void close_on_escape(QWidget *window)
{
    // The closer is a child of window, so it is deleted with the window.
    window->installEventFilter(new EscapeCloser(window));
}

bool ListFinder::eventFilter(QObject *watched, QEvent *event)
{
    // Esc is taken only while the filter has text; with an empty filter it goes on and can reach
    // the window's closer.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        !entry_->text().isEmpty()) {
        entry_->clear();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace korvantis
