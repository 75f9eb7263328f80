#include "app/application.h"
#include "app/dialogs.h"
#include "apps/apk_names.h"
#include "apps/inventory.h"
#include "apps/package_states.h"

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The longest script a screen without shell_v2 takes (its packets carry 4 KiB), and the one for the
// others, which is what a Windows command line leaves room for once adb's own arguments and the
// quoting of the script's quotes are added.
constexpr int kShortScriptLimit = 3800;
constexpr int kLongScriptLimit = 30000;
// Most bytes one reading run may bring; more runs are made for more.
constexpr std::int64_t kMaxRunBytes = std::int64_t(128) << 20;
// Rounds of reading in one load: end of file, directory, entries, the tables' walks and strings, the
// framework's; the reader itself ends sooner.
constexpr int kMaxRounds = 30;

QString splits_text(const korvantis::RemotePackage &package)
{
    QString text;
    for (const korvantis::RemoteFile *split : package.language_splits())
        text += u"%1:%2:%3;"_s.arg(split->path).arg(split->size).arg(split->mtime);
    return text;
}

QString framework_text(const korvantis::RemotePackage *framework)
{
    const korvantis::RemoteFile *base = framework ? framework->base() : nullptr;
    return base ? u"framework=%1:%2:%3;"_s.arg(base->path).arg(base->size).arg(base->mtime) : QString();
}

korvantis::NameKey name_key(const korvantis::RemotePackage &package, const QString &others)
{
    const korvantis::RemoteFile *base = package.base();
    return {package.package, base->path, base->size, base->mtime, others};
}

// The reading script's run limit: a start, and three times what its bytes take at the rate the earlier
// runs of this load measured (the fastest of them: the link can do at least that) and what its programs
// take on the screen at the cost per program measured so far.
int read_limit(std::int64_t bytes, double bytes_per_second, int programs, double ms_per_program)
{
    const double seconds = double(bytes) / std::max(bytes_per_second, 1.0) + programs * ms_per_program / 1000.0;
    return 10 + int(std::min<double>(3.0 * seconds, 3600));
}

// What a run's time tells of the screen's cost per program: the time its bytes do not explain, spread
// over its programs. Runs of few programs make it too high (their latency counts in full), so the
// lowest figure of the load is the best one.
double ms_per_program(qint64 elapsed_ms, std::int64_t bytes, double bytes_per_second, int programs)
{
    const double moving = 1000.0 * double(bytes) / std::max(bytes_per_second, 1.0);
    return std::max(0.5, (double(elapsed_ms) - moving) / std::max(programs, 1));
}

} // namespace

void Application::load_installed_apps_with_labels()
{
    show_status(u"正在加载应用列表..."_s);
    const AdbResult listing = run_adb_command(korvantis::listing_args(), 10);
    // Stopped: the lists keep what they showed.
    if (operation_cancelled())
        return;
    // Any error output means the listing cannot be trusted, whatever the standard output holds.
    if (!listing.stderr_text.isEmpty()) {
        show_message(korvantis::BoxKind::Error, u"失败"_s, u"获取应用列表失败："_s + listing.stderr_text);
        set_connected_state(false);
        return;
    }
    const korvantis::ListingAnswer answer = korvantis::split_listing_answer(listing.stdout_text);
    note_screen(answer.screen);
    screen_keepers = answer.keepers.value_or(korvantis::ScreenKeepers());
    const QStringList packages = korvantis::parse_package_listing(answer.listing);
    const QStringList removed = korvantis::removed_packages(answer.states, packages);

    // Built aside and swapped in whole, so the inventory only ever holds this load's records. The rows
    // come as soon as the list of packages is known, with the names remembered or made from the
    // package, and are refilled as the names arrive (where the lists were scrolled to).
    installed_apps_info.clear();
    removed_apps_info.clear();
    const auto records = [&](const QHash<QString, QString> &labels, bool final) {
        InstalledApps apps;
        apps.reserve(packages.size());
        for (const QString &package : packages) {
            const auto it = labels.constFind(package);
            apps.append({package, it != labels.constEnd() ? *it : final ? QString() : korvantis::fallback_label(package)});
        }
        korvantis::mark_apps(apps, answer.states);
        assess_apps(apps);
        korvantis::sort_by_label(apps);
        return apps;
    };
    bool shown = false;
    // Those removed for this user get their names too, for the window that brings them back.
    const QHash<QString, QString> labels = read_app_labels(packages + removed, [&](const QHash<QString, QString> &known) {
        if (operation_cancelled())
            return;
        installed_apps_info = records(known, false);
        refill_listboxes(shown);
        shown = true;
    });
    if (operation_cancelled())
        return;
    InstalledApps gone;
    for (const QString &package : removed)
        gone.append({package, labels.value(package), true, false, true});
    korvantis::mark_apps(gone, answer.states);
    for (InstalledApp &app : gone)
        app.removed = true;
    assess_apps(gone);
    korvantis::sort_by_label(gone);
    removed_apps_info = std::move(gone);
    installed_apps_info = records(labels, true);
    refill_listboxes(shown);
    update_changes_list();
    set_status(u"已连接"_s);
}

QHash<QString, QString> Application::read_app_labels(const QStringList &packages,
                                                     const std::function<void(const QHash<QString, QString> &)> &partial)
{
    QHash<QString, QString> labels;
    app_facts.clear();
    const int total = int(packages.size());
    if (total == 0)
        return labels;
    int resolved = 0;
    name_bytes_read = 0;
    // The count only rises: the rounds go back to files that an earlier round could not finish, and the
    // dumps come last, while the names already known stay known.
    int shown = 0;
    auto progress = [&](int index) {
        shown = std::max(shown, std::clamp(index, 1, total));
        show_status(u"正在解析应用名称 (%1/%2)..."_s.arg(shown).arg(total));
    };
    // Names that need no screen at all: a name the screen's shell could take for a command is never put
    // into one.
    QStringList unique;
    QSet<QString> seen;
    for (const QString &package : packages) {
        if (seen.contains(package))
            continue;
        seen.insert(package);
        if (!korvantis::is_android_package_name(package))
            labels.insert(package, korvantis::fallback_label(package));
        else
            unique.append(package);
    }
    auto count_resolved = [&] {
        resolved = 0;
        for (const QString &package : packages)
            resolved += labels.contains(package) ? 1 : 0;
    };
    count_resolved();

    // Every package's APK files, with sizes and times, in one run.
    progress(resolved + 1);
    QElapsedTimer clock;
    clock.start();
    const QString known = apk_files_list_serial == device_serial ? apk_files_list_digest : QString();
    korvantis::ChildOutcome files = run_adb_child(
        {u"exec-out"_s, korvantis::apk_files_script(known)}, 10 + total / 10, korvantis::Capture::Bytes, 16 << 20);
    double rate = double(files.stdout_bytes.size() + 4096) * 1000.0 / double(std::max<qint64>(clock.elapsed(), 1));
    // A television starts a program in milliseconds; until a reading run measures it, the list's run
    // (three programs and its latency) gives a figure on the high side.
    double program_ms = ms_per_program(clock.elapsed(), 0, rate, korvantis::kApkFilesPrograms);
    QHash<QString, korvantis::RemotePackage> remote;
    if (files.kind == korvantis::ChildOutcome::Kind::Finished) {
        if (korvantis::apk_files_unchanged(files.stdout_bytes, known)) {
            files.stdout_bytes = apk_files_list;
        } else {
            apk_files_list = files.stdout_bytes;
            apk_files_list_digest = korvantis::apk_files_digest(files.stdout_bytes);
            apk_files_list_serial = device_serial;
        }
        for (korvantis::RemotePackage &package : korvantis::parse_apk_files(files.stdout_bytes)) {
            if (!remote.contains(package.package))
                remote.insert(package.package, std::move(package));
        }
    }
    if (!name_cache_loaded) {
        name_cache_loaded = true;
        if (!name_cache_path.isEmpty())
            name_cache.load(name_cache_path);
    }
    const korvantis::RemotePackage *framework = nullptr;
    if (const auto it = remote.constFind(u"android"_s); it != remote.constEnd() && it->base())
        framework = &*it;

    QList<korvantis::RemotePackage> wanted;
    for (const QString &package : unique) {
        const auto it = remote.constFind(package);
        if (it == remote.constEnd() || !it->base())
            continue;
        const QString splits = splits_text(*it);
        auto cached = name_cache.find(name_key(*it, splits));
        if (!cached && framework)
            cached = name_cache.find(name_key(*it, splits + framework_text(framework)));
        if (cached && cached->unreadable)
            continue; // known not to be readable: the dump below
        if (cached) {
            labels.insert(package, cached->label ? *cached->label : korvantis::fallback_label(package));
            if (cached->facts)
                app_facts.insert(package, {*cached->facts, cached->launcher});
        } else
            wanted.append(*it);
    }
    count_resolved();
    // Names still to come: the rows are shown now, the others as they come.
    if (partial && !wanted.isEmpty())
        partial(labels);

    if (!wanted.isEmpty()) {
        korvantis::ApkNameReader reader(wanted, framework);
        int script_limit = kShortScriptLimit;
        bool features_asked = false;
        for (int round = 0; round < kMaxRounds && !operation_cancelled(); ++round) {
            const QList<korvantis::ReadToken> tokens = reader.next_reads();
            if (tokens.isEmpty())
                break;
            QList<QList<korvantis::ReadToken>> batches =
                korvantis::batch_read_tokens(tokens, reader.sizes(), script_limit, kMaxRunBytes);
            if (batches.size() > 1 && !features_asked) {
                // Screens with shell_v2 (Android 7 and later) take far longer commands.
                features_asked = true;
                const AdbResult features = run_adb_command({u"features"_s}, 5);
                if (features.stdout_text.split(u'\n').contains(u"shell_v2"_s)) {
                    script_limit = kLongScriptLimit;
                    batches = korvantis::batch_read_tokens(tokens, reader.sizes(), script_limit, kMaxRunBytes);
                }
            }
            for (const QList<korvantis::ReadToken> &batch : batches) {
                if (operation_cancelled())
                    break;
                progress(resolved + 1);
                const std::int64_t bytes = korvantis::read_answer_bytes(batch, reader.sizes());
                QSet<int> indexes;
                for (const korvantis::ReadToken &token : batch)
                    indexes.insert(token.index);
                const int programs = korvantis::read_script_programs(batch);
                const QString marker = read_marker ? read_marker() : korvantis::new_read_marker();
                clock.restart();
                korvantis::ChildOutcome read =
                    run_adb_child({u"exec-out"_s, korvantis::apk_read_script(marker, batch)},
                                  read_limit(bytes, rate, programs, program_ms),
                                  korvantis::Capture::Bytes, bytes + bytes / 8 + (1 << 20));
                if (read.kind == korvantis::ChildOutcome::Kind::Cancelled)
                    break;
                const qint64 elapsed = clock.elapsed();
                rate = std::max(rate, double(read.stdout_bytes.size()) * 1000.0 / double(std::max<qint64>(elapsed, 1)));
                if (read.kind == korvantis::ChildOutcome::Kind::Finished) {
                    const int walked = korvantis::walk_programs(read.stdout_bytes);
                    program_ms = std::min(program_ms, ms_per_program(elapsed, read.stdout_bytes.size(), rate,
                                                                     korvantis::read_script_programs(batch, walked)));
                }
                const int before = reader.resolved();
                QList<korvantis::ReadPiece> pieces = korvantis::split_read_output(read.stdout_bytes, marker, reader.files());
                if (read.kind != korvantis::ChildOutcome::Kind::Finished) {
                    // What came before the limit is kept: every whole piece, and of a walk that it cut the
                    // whole lines, which the next round goes on from. Bytes cut short are not the file's;
                    // what did not come is asked again in the next round.
                    if (!pieces.isEmpty() && !pieces.last().shared && !pieces.last().token.startsWith(u'W'))
                        pieces.removeLast();
                    QSet<int> answered;
                    for (const korvantis::ReadPiece &piece : pieces)
                        answered.insert(piece.index);
                    reader.feed(pieces);
                    reader.postpone(indexes - answered);
                } else {
                    reader.feed(pieces);
                }
                count_resolved();
                resolved += reader.resolved();
                if (partial && reader.resolved() > before) {
                    QHash<QString, QString> known = labels;
                    for (const korvantis::RemotePackage &package : wanted) {
                        const korvantis::AppLabelResult r = reader.result(package.package);
                        if (r.kind == korvantis::AppLabelResult::Kind::Named)
                            known.insert(package.package, r.label);
                    }
                    partial(known);
                }
            }
        }
        while (!reader.next_reads().isEmpty())
            reader.fail(QSet<int>(reader.sizes().keyBegin(), reader.sizes().keyEnd()));
        name_bytes_read = reader.bytes_read();
        const QString framework_others = framework_text(framework);
        for (const korvantis::RemotePackage &package : wanted) {
            const korvantis::AppLabelResult result = reader.result(package.package);
            const QString others =
                splits_text(package) + (reader.used_framework(package.package) ? framework_others : QString());
            korvantis::CachedName learnt;
            if (const std::optional<korvantis::ManifestNames> names = reader.manifest_names(package.package)) {
                learnt.facts = names->facts;
                learnt.launcher = names->has_launcher;
                app_facts.insert(package.package, {names->facts, names->has_launcher});
            }
            if (result.kind == korvantis::AppLabelResult::Kind::Named) {
                labels.insert(package.package, result.label);
                learnt.label = result.label;
                name_cache.insert(name_key(package, others), learnt);
            } else if (result.kind == korvantis::AppLabelResult::Kind::NoLabel) {
                labels.insert(package.package, korvantis::fallback_label(package.package));
                name_cache.insert(name_key(package, others), learnt);
            } else if (reader.unreadable_file(package.package)) {
                name_cache.insert(name_key(package, others), {std::nullopt, true});
            }
        }
        count_resolved();
    }

    // What the files could not tell, the package manager's dump may.
    for (const QString &package : unique) {
        if (operation_cancelled())
            break;
        if (labels.contains(package))
            continue;
        progress(resolved + 1);
        labels.insert(package, get_app_label(package));
        count_resolved();
    }
    if (name_cache.changed() && !name_cache_path.isEmpty())
        name_cache.save(name_cache_path);
    return labels;
}

void Application::assess_apps(InstalledApps &apps)
{
    for (InstalledApp &app : apps) {
        const auto known = app_facts.constFind(app.package);
        const bool read = known != app_facts.constEnd();
        const korvantis::AppAssessment assessment =
            korvantis::assess_app(app.package, app.system, read ? std::optional(known->facts) : std::nullopt,
                                  read && known->launcher, screen_keepers, korvantis::AppNotes::builtin());
        app.level = assessment.level;
        app_assessments.insert(app.package, assessment);
    }
}

QString Application::get_app_label(const QString &package)
{
    if (!korvantis::is_android_package_name(package))
        return korvantis::fallback_label(package);
    const AdbResult dump = run_adb_command({u"shell"_s, u"dumpsys"_s, u"package"_s, package}, 5);
    if (!dump.stdout_text.isEmpty()) {
        if (auto label = korvantis::extract_label(dump.stdout_text))
            return *label;
    }
    return korvantis::fallback_label(package);
}
