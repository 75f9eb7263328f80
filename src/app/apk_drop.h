#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace korvantis {

// Lets an APK file be dropped from the file manager anywhere on the main window. It sees the drags
// aimed at every widget of the window, so the entries do not take a dropped file's address as text:
// a drop that dropped_apk_path (transfer/transfer_rules.h) accepts is taken as a copy and handed to
// `dropped`; any other drag is refused, and so is every drag while `busy` says an operation runs.
class ApkDropTarget : public QObject
{
public:
    ApkDropTarget(QWidget *main_window, std::function<bool()> busy, std::function<void(const QString &)> dropped);
    ~ApkDropTarget() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> main_window_;
    std::function<bool()> busy_;
    std::function<void(const QString &)> dropped_;
};

} // namespace korvantis
