#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace korvantis {

enum class BoxKind { Information, Warning, Error, Question };

// Every modal box and chooser of the tool goes through this seam, so tests can record what the user
// would see and answer from a script. Each call returns only once the user has answered.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // An information, warning or error box with an OK button.
    virtual void message(BoxKind kind, const QString &title, const QString &text) = 0;
    // A yes/no question; true only for yes.
    virtual bool ask_yes_no(const QString &title, const QString &text) = 0;
    // A file-open chooser; filter in Qt's form ("" for every file). "" when cancelled.
    virtual QString open_file(const QString &title, const QString &filter) = 0;
    // A folder chooser. "" when cancelled.
    virtual QString choose_folder(const QString &title) = 0;
};

// The real boxes and choosers, modal over parent.
std::unique_ptr<Dialogs> make_qt_dialogs(QWidget *parent);

} // namespace korvantis
