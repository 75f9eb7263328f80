#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace korvantis {

enum class BoxKind { Information, Warning, Error, Question };

// A modal window with a list of rows to tick and one button that confirms them.
struct PickRequest {
    QString title;
    QString caption;       // above the list
    QStringList rows;
    QList<bool> tickable;  // per row: may be ticked (the others are shown greyed)
    QList<bool> ticked;    // per row: ticked at first
    QString confirm;       // the button's text
};

// Every modal box and chooser of the tool goes through this seam, so tests can record what the user
// would see and answer from a script. Each call returns only once the user has answered.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // An information, warning or error box with an OK button.
    virtual void message(BoxKind kind, const QString &title, const QString &text) = 0;
    // A yes/no question; true only for yes. With `default_no`, Enter answers "否".
    virtual bool ask_yes_no(const QString &title, const QString &text, bool default_no = false) = 0;
    // A file-open chooser; filter in Qt's form ("" for every file). "" when cancelled.
    virtual QString open_file(const QString &title, const QString &filter) = 0;
    // A folder chooser. "" when cancelled.
    virtual QString choose_folder(const QString &title) = 0;
    // A file-save chooser starting at `name`, which asks before it replaces a file. "" when cancelled.
    virtual QString save_file(const QString &title, const QString &name, const QString &filter) = 0;
    // The rows the user ticked and confirmed, in row order; nothing when the window was closed.
    virtual std::optional<QList<int>> pick(const PickRequest &request) = 0;
};

// The real boxes and choosers, modal over parent.
std::unique_ptr<Dialogs> make_qt_dialogs(QWidget *parent);

} // namespace korvantis
