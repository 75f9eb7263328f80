/*
 * Puts the Dialogs seam onto Qt's standard message boxes and file choosers. Each one is shown
 * modally over the parent and returns once the user answers. pick builds its own dialog: a wrapped
 * caption, a list whose check boxes follow the request's per-row flags, and a confirm button and a
 * cancel button. It then reads the check states back as row indexes. The parent is held in a
 * QPointer, so once that widget is destroyed the boxes open with a null parent.
 */
#include "app/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

class QtDialogs final : public Dialogs
{
public:
    explicit QtDialogs(QWidget *parent) : parent_(parent) {}

    void message(BoxKind kind, const QString &title, const QString &text) override
    {
        // Question falls to the default branch along with Information, so both show an information
        // box.
        switch (kind) {
        case BoxKind::Warning: QMessageBox::warning(parent_, title, text); break;
        case BoxKind::Error: QMessageBox::critical(parent_, title, text); break;
        default: QMessageBox::information(parent_, title, text); break;
        }
    }

    bool ask_yes_no(const QString &title, const QString &text, bool default_no) override
    {
        // Only Yes and No are offered, and default_no decides which one Enter picks. Any result
        // other than Yes gives false.
        return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No,
                                     default_no ? QMessageBox::No : QMessageBox::Yes)
               == QMessageBox::Yes;
    }

    QString open_file(const QString &title, const QString &filter) override
    {
        // The empty start folder lets Qt choose where the chooser opens.
        return QFileDialog::getOpenFileName(parent_, title, QString(), filter);
    }

    QString choose_folder(const QString &title) override
    {
        return QFileDialog::getExistingDirectory(parent_, title);
    }

    QString save_file(const QString &title, const QString &name, const QString &filter) override
    {
        return QFileDialog::getSaveFileName(parent_, title, name, filter);
    }

    std::optional<QList<int>> pick(const PickRequest &request) override
    {
        // The dialog lives on the stack. The layout reparents every widget created below into it,
        // so they are all deleted on return, and the list pointer is still valid after exec.
        QDialog dialog(parent_);
        dialog.setObjectName(u"pick_dialog"_s);
        dialog.setWindowTitle(request.title);
        dialog.resize(520, 420);
        auto *layout = new QVBoxLayout(&dialog);
        auto *caption = new QLabel(request.caption);
        caption->setWordWrap(true);
        layout->addWidget(caption);
        auto *list = new QListWidget;
        list->setObjectName(u"pick_listbox"_s);
        list->setTextElideMode(Qt::ElideMiddle);
        list->setAccessibleName(request.title);
        caption->setBuddy(list);
        for (qsizetype i = 0; i < request.rows.size(); ++i) {
            auto *item = new QListWidgetItem(request.rows.at(i), list);
            // QList::value gives false past the end, so a row with no tickable flag cannot be
            // ticked.
            const bool tickable = request.tickable.value(i);
            // With no flags, an untickable row is shown disabled and can be neither selected nor
            // checked.
            item->setFlags(tickable ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags);
            // A row that is not tickable starts unchecked even if ticked says otherwise, so it
            // never appears in the result.
            item->setCheckState(tickable && request.ticked.value(i) ? Qt::Checked : Qt::Unchecked);
        }
        layout->addWidget(list, 1);
        auto *buttons = new QDialogButtonBox;
        QPushButton *confirm = buttons->addButton(request.confirm, QDialogButtonBox::AcceptRole);
        confirm->setObjectName(u"pick_confirm_btn"_s);
        buttons->addButton(u"取消"_s, QDialogButtonBox::RejectRole);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        // Cancel or closing the window gives nullopt. Confirming with nothing ticked gives an
        // empty list instead.
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        QList<int> chosen;
        // Items were added in the order of request.rows, so list positions are row indexes:
        // ticking rows 0 and 2 gives {0, 2}.
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->checkState() == Qt::Checked)
                chosen.append(i);
        }
        return chosen;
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
