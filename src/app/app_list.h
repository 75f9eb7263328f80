#pragma once

#include "apps/installed_app.h"

#include <QListWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace korvantis {

// The list of a tab: every click toggles a row, as before; Shift+click selects the shown rows from the
// row clicked last to this one, and Ctrl+A every shown row. Rows that the filter hides keep their
// selection.
class AppList : public QListWidget
{
    Q_OBJECT
public:
    using QListWidget::QListWidget;

    // Adds every shown row to the selection.
    void select_shown_rows();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool range_pressed_ = false;
};

// The filter entry and the counts above a list. `record` gives the app shown in a row, or nothing
// when the row has no record (then its text is searched). Refilters when the text or the rows
// change, and counts again when the selection changes. Esc in the entry or the list clears it.
class ListFinder : public QObject
{
    Q_OBJECT
public:
    ListFinder(QListWidget *list, QLineEdit *entry, QLabel *counts,
               std::function<const InstalledApp *(int row)> record);

    void refilter(int first, int last);
    void recount();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListWidget *list_;
    QLineEdit *entry_;
    QLabel *counts_;
    std::function<const InstalledApp *(int row)> record_;
};

// Esc closes `window` (a secondary window of the application), wherever the focus is in it, unless a
// widget in it takes the key first: a ListFinder's entry or list with a filter clears the filter.
void close_on_escape(QWidget *window);

} // namespace korvantis
