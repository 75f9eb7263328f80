#include "app/application.h"
#include "app/dialogs.h"
#include "app/label_name.h"
#include "bridge/adb_locate.h"
#include "bridge/first_connect.h"
#include "bridge/pair_rules.h"
#include "bridge/port_probe.h"
#include "bridge/process_runner.h"

#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kServerStartLimit = 20; // seconds, as for a connect
// AOSP's client gives up on a pairing server that does not answer only when TCP does; a television
// answers within a second or two, and the code is typed while its window is up.
constexpr int kPairLimit = 30;
constexpr int kProbeLimitMs = 3000;
// Whether the client has `adb pair` (platform-tools 30.0.0 and later); when it has not, or cannot be
// started, the box says so: the version found and what to install.
bool pairing_client_ready(Application &app)
{
    const korvantis::ChildOutcome version = app.run_adb_child({u"version"_s}, 10, korvantis::Capture::AdbText);
    if (version.kind == korvantis::ChildOutcome::Kind::FailedToStart) {
        app.show_message(korvantis::BoxKind::Error, u"配对异常"_s,
                         korvantis::adb_start_failure_text(version.result.stderr_text, korvantis::current_adb_search()));
        return false;
    }
    if (version.kind != korvantis::ChildOutcome::Kind::Finished)
        return false;
    const korvantis::ClientVersion client = korvantis::parse_adb_version(version.result.stdout_text);
    if (korvantis::client_can_pair(client))
        return true;
    app.show_message(korvantis::BoxKind::Warning, u"无法配对"_s,
                     korvantis::pair_unsupported_text(client, QDir::toNativeSeparators(app.adb_path)));
    return false;
}

} // namespace

korvantis::PortState Application::probe_port(const korvantis::HostPort &target)
{
    if (port_probe)
        return port_probe(target.host, target.port);
    return korvantis::probe_port(target.host, target.port, kProbeLimitMs);
}

void Application::show_pair_window()
{
    // Only a client that can pair opens the window; device_serial plays no part in `adb version`.
    const QString serial = device_serial;
    device_serial.clear();
    const bool can_pair = pairing_client_ready(*this);
    device_serial = serial;
    if (!can_pair)
        return;
    if (!pair_window) {
        pair_window = new QWidget(root, Qt::Window);
        pair_window->setObjectName(u"pair_window"_s);
        pair_window->setWindowTitle(u"无线调试配对"_s);
        // Wide enough for the television's menu path on one line.
        pair_window->setMinimumWidth(520);
        auto *layout = new QVBoxLayout(pair_window);
        auto *guide = new QLabel(korvantis::pair_guide_text());
        guide->setObjectName(u"pair_guide"_s);
        guide->setWordWrap(true);
        guide->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(guide);
        auto *form = new QFormLayout;
        pair_address_entry = new QLineEdit;
        pair_address_entry->setObjectName(u"pair_address_entry"_s);
        pair_address_entry->setPlaceholderText(u"例如 192.168.1.8:37215"_s);
        pair_code_entry = new QLineEdit;
        pair_code_entry->setObjectName(u"pair_code_entry"_s);
        pair_code_entry->setPlaceholderText(u"六位数字"_s);
        pair_code_entry->setMaxLength(6);
        pair_code_entry->setValidator(
            new QRegularExpressionValidator(QRegularExpression(u"\\d{0,6}"_s), pair_code_entry));
        auto *address_label = new QLabel(u"配对地址和端口:"_s);
        auto *code_label = new QLabel(u"WLAN 配对码:"_s);
        address_label->setBuddy(pair_address_entry);
        code_label->setBuddy(pair_code_entry);
        pair_address_entry->setAccessibleName(korvantis::name_from_label(address_label->text()));
        pair_code_entry->setAccessibleName(korvantis::name_from_label(code_label->text()));
        form->addRow(address_label, pair_address_entry);
        form->addRow(code_label, pair_code_entry);
        layout->addLayout(form);
        auto *start = new QPushButton(u"开始配对"_s);
        start->setObjectName(u"pair_start_btn"_s);
        start->setAutoDefault(false);
        layout->addWidget(start, 0, Qt::AlignHCenter);
        QObject::connect(start, &QPushButton::clicked, pair_window, [this] { run_operation([this] { pair_device(); }); });
        QObject::connect(pair_code_entry, &QLineEdit::returnPressed, pair_window,
                         [this] { run_operation([this] { pair_device(); }); });
        // The address typed for connecting is usually the television's: its host is offered here.
        const QString typed = ip_entry->text().trimmed();
        if (auto target = korvantis::connect_target(typed))
            pair_address_entry->setText(target->host.contains(u':') ? u"[%1]:"_s.arg(target->host) : target->host + u':');
    }
    pair_window->show();
    pair_window->raise();
    pair_window->activateWindow();
}

void Application::pair_device()
{
    if (!pair_window)
        return;
    const QString address = pair_address_entry->text().trimmed();
    const QString code = pair_code_entry->text().trimmed();
    const std::optional<korvantis::HostPort> target = korvantis::parse_host_port(address);
    if (!target) {
        show_message(korvantis::BoxKind::Warning, u"提示"_s,
                     u"请输入电视配对窗口上显示的 IP 地址和端口，例如 192.168.1.8:37215。"_s);
        return;
    }
    if (!korvantis::is_pairing_code(code)) {
        show_message(korvantis::BoxKind::Warning, u"提示"_s, u"请输入电视配对窗口上显示的六位配对码。"_s);
        return;
    }

    // Pairing speaks to the screen by address; a connected screen's serial has nothing to do with it.
    const QString serial = device_serial;
    device_serial.clear();
    const auto restore_serial = [&] { device_serial = serial; };
    show_status(u"正在配对..."_s);

    // As for a connect: the server first, on its own, so the pair run is not the one that starts it.
    (void)run_adb_child({u"start-server"_s}, kServerStartLimit, korvantis::Capture::Discard);
    // adb reads the code from its standard input when it is not an argument: it never shows in the
    // list of processes.
    const korvantis::ChildOutcome outcome = run_adb_child({u"pair"_s, address}, kPairLimit, korvantis::Capture::AdbText,
                                                          0, code.toLatin1() + '\n');
    restore_serial();
    if (outcome.kind == korvantis::ChildOutcome::Kind::Cancelled || operation_cancelled()) {
        set_status(serial.isEmpty() ? u"未连接"_s : u"已连接"_s);
        return;
    }
    const korvantis::PairAnswer answer = korvantis::classify_pair_answer(outcome.result);
    if (answer == korvantis::PairAnswer::NoPairCommand) {
        // Another adb than the one the window was opened with (ADB changed, PATH changed): said the same way.
        set_status(serial.isEmpty() ? u"未连接"_s : u"已连接"_s);
        (void)pairing_client_ready(*this);
        return;
    }
    const bool timed_out = outcome.kind == korvantis::ChildOutcome::Kind::TimedOut;
    // adb words a wrong code and a closed port alike; a look at the port tells them apart.
    korvantis::PortState port = korvantis::PortState::Accepts;
    if (answer != korvantis::PairAnswer::Paired || timed_out)
        port = probe_port(*target);
    const QString words = timed_out ? outcome.result.stderr_text : korvantis::pair_words(outcome.result);
    const korvantis::PairBox box = korvantis::pair_outcome_box(answer, timed_out, address, port, words);
    if (box.success) {
        paired_host = target->host;
        // The connect goes to the same television, on the port of its wireless debugging page.
        ip_entry->setText(target->host.contains(u':') ? u"[%1]:"_s.arg(target->host) : target->host + u':');
        pair_code_entry->clear();
    }
    set_status(serial.isEmpty() ? u"未连接"_s : u"已连接"_s);
    show_message(box.success ? korvantis::BoxKind::Information : korvantis::BoxKind::Error, box.title, box.text);
}
