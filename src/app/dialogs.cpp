#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace korvantis {
namespace {

class QtDialogs final : public Dialogs
{
public:
    explicit QtDialogs(QWidget *parent) : parent_(parent) {}

    void message(BoxKind kind, const QString &title, const QString &text) override
    {
        switch (kind) {
        case BoxKind::Warning: QMessageBox::warning(parent_, title, text); break;
        case BoxKind::Error: QMessageBox::critical(parent_, title, text); break;
        default: QMessageBox::information(parent_, title, text); break;
        }
    }

    bool ask_yes_no(const QString &title, const QString &text) override
    {
        return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }

    QString open_file(const QString &title, const QString &filter) override
    {
        return QFileDialog::getOpenFileName(parent_, title, QString(), filter);
    }

    QString choose_folder(const QString &title) override
    {
        return QFileDialog::getExistingDirectory(parent_, title);
    }

private:
    QPointer<QWidget> parent_;
};

} // namespace

std::unique_ptr<Dialogs> make_qt_dialogs(QWidget *parent)
{
    return std::make_unique<QtDialogs>(parent);
}

} // namespace korvantis
