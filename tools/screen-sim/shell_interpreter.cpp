// The screen's sh: the walk of a parsed command line, its redirections and the bounds on its work.

#include "shell_interpreter.h"

#include "screenmodel_p.h"

#include <QDateTime>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace screensim::shell {

using namespace detail;

ShellRun::ShellRun(ScreenModel &model, bool mayStream)
    : m(model), m_mayStream(mayStream), m_limits(model.shellLimits())
{
    m_vars.insert(u"IFS"_s, kDefaultIfs);
    m_vars.insert(u"PATH"_s, u"/product/bin:/apex/com.android.runtime/bin:/system/bin:/system/xbin:/odm/bin:"
                             u"/vendor/bin:/vendor/xbin"_s);
    m_vars.insert(u"HOME"_s, u"/"_s);
    m_vars.insert(u"USER"_s, u"shell"_s);
}

ShellPlan ShellRun::run(const QString &commandLine, bool mergeStderr)
{
    QByteArray out, err;
    Input none;
    Io io{&out, mergeStderr ? &out : &err, &none};
    m_topOut = io.out;
    m_topErr = io.err;
    const ShellParse parsed = parseShellScript(commandLine);
    if (!parsed.tree) {
        write(io.err, line(u"%1: %2"_s.arg(kShellName, parsed.error)));
        m_status = 1;
    } else {
        m_streamCandidate = soleCommand(*parsed.tree);
        m_status = 0;
        exec(*parsed.tree, io);
    }
    ShellPlan p;
    if (m_stream) {
        p = *m_stream;
    } else {
        if (m_killed)
            m_status = 137;
        p.result.out = std::move(out);
        p.result.err = std::move(err);
        p.result.status = m_status;
        p.exitShell = m_exitShell;
        p.marks = std::move(m_marks);
    }
    p.delayMs = int(qMin<qint64>(m_delayMs, kMaxRunMs));
    p.programs = m_programs;
    p.services = m_services;
    return p;
}

// The one simple command of a line that is nothing else, the only place a streamed install may be.
const ShellNode *ShellRun::soleCommand(const ShellNode &tree)
{
    if (tree.kids.size() != 1 || tree.kids[0].kind != ShellNode::Kind::Pipeline
        || tree.kids[0].kids.size() != 1 || tree.kids[0].negated)
        return nullptr;
    const ShellNode &c = tree.kids[0].kids[0];
    return c.kind == ShellNode::Kind::Simple && c.redirections.isEmpty() && c.assignments.isEmpty() ? &c : nullptr;
}

bool ShellRun::step(qint64 n)
{
    m_steps += n;
    if (m_steps > m_limits.steps && !m_killed)
        kill(u"too many steps"_s);
    return !m_killed;
}

void ShellRun::kill(const QString &why)
{
    m_killed = true;
    m_killReason = why;
    if (m_topErr)
        appendLimited(m_topErr, line(u"%1: killed: %2"_s.arg(kShellName, why)));
}

void ShellRun::appendLimited(QByteArray *sink, const QByteArray &bytes)
{
    if (sink) {
        sink->append(bytes);
        markOutput(sink);
    }
}

// Writes at the same time make one part.
void ShellRun::markOutput(const QByteArray *sink)
{
    if (sink != m_topOut && sink != m_topErr)
        return;
    const OutputMark now{m_topOut->size(), m_topErr == m_topOut ? 0 : m_topErr->size(),
                         int(qMin<qint64>(m_delayMs, kMaxRunMs))};
    if (!m_marks.isEmpty() && m_marks.last().ms == now.ms)
        m_marks.last() = now;
    else
        m_marks.append(now);
}

// Bytes count against the bound even when they go to /dev/null: making them was the work.
void ShellRun::write(QByteArray *sink, const QByteArray &bytes)
{
    if (bytes.isEmpty() || m_killed)
        return;
    m_written += bytes.size();
    if (m_written > m_limits.bytes) {
        kill(u"too much output"_s);
        return;
    }
    if (sink) {
        sink->append(bytes);
        markOutput(sink);
    }
}

// A fatal shell error (bad substitution, zero divisor): the message, and the shell ends with status 1.
void ShellRun::fatal(const Io &io, const QString &message)
{
    if (m_fatal)
        return;
    write(io.err, line(kShellName + u": "_s + message));
    m_fatal = true;
    m_status = 1;
}

// --- execution ---

int ShellRun::exec(const ShellNode &n, const Io &io)
{
    if (stopped())
        return m_status;
    switch (n.kind) {
    case ShellNode::Kind::Sequence:
        for (const ShellNode &k : n.kids) {
            exec(k, io);
            if (stopped())
                break;
        }
        return m_status;
    case ShellNode::Kind::And:
    case ShellNode::Kind::Or:
        exec(n.kids[0], io);
        if (!stopped() && ((m_status == 0) == (n.kind == ShellNode::Kind::And)))
            exec(n.kids[1], io);
        return m_status;
    case ShellNode::Kind::Pipeline:
        return pipeline(n, io);
    default:
        break;
    }
    // Compound and simple commands, with their redirections.
    const qsizetype openedBefore = m_openFiles.size();
    std::optional<Io> own = redirect(n.redirections, io);
    if (!own) {
        m_openFiles.resize(openedBefore); // nothing is stored for a command that never ran
        m_status = 1;
        return m_status;
    }
    int status = 0;
    switch (n.kind) {
    case ShellNode::Kind::Simple:
        status = simple(n, *own);
        break;
    case ShellNode::Kind::While:
    case ShellNode::Kind::Until:
        status = loop(n, *own);
        break;
    case ShellNode::Kind::For:
        status = forLoop(n, *own);
        break;
    case ShellNode::Kind::If: {
        status = 0;
        size_t i = 0;
        for (; i + 1 < n.kids.size(); i += 2) {
            exec(n.kids[i], *own);
            if (stopped())
                break;
            if (m_status == 0) {
                status = exec(n.kids[i + 1], *own);
                break;
            }
        }
        if (i + 1 == n.kids.size() && !stopped()) // the else branch
            status = exec(n.kids[i], *own);
        else if (i >= n.kids.size())
            status = 0; // no branch taken: the status of `if` is 0
        break;
    }
    case ShellNode::Kind::Group:
        status = exec(n.kids[0], *own);
        break;
    case ShellNode::Kind::Subshell:
        status = subshell([&] { return exec(n.kids[0], *own); });
        break;
    default:
        break;
    }
    finishRedirections(openedBefore);
    m_status = status;
    return status;
}

int ShellRun::pipeline(const ShellNode &n, const Io &io)
{
    int status = 0;
    if (n.kids.size() == 1) {
        status = exec(n.kids[0], io);
    } else {
        Input carried = *io.in; // only the first stage reads the pipeline's own input
        Input empty;
        for (size_t i = 0; i < n.kids.size(); ++i) {
            const bool last = i + 1 == n.kids.size();
            QByteArray piped;
            Input in = i == 0 ? carried : empty;
            Io stage{last ? io.out : &piped, io.err, &in};
            status = subshell([&] { return exec(n.kids[i], stage); });
            if (m_killed || m_fatal || m_stream)
                break;
            empty = Input{std::move(piped), 0};
        }
    }
    if (n.negated && !stopped())
        status = status == 0 ? 1 : 0;
    m_status = status;
    return status;
}

int ShellRun::loop(const ShellNode &n, const Io &io)
{
    const bool until = n.kind == ShellNode::Kind::Until;
    int status = 0;
    ++m_loopDepth;
    while (step()) {
        exec(n.kids[0], io);
        if (stopped()) {
            if (!loopFlow() || m_flowBreak)
                break;
            continue;
        }
        if ((m_status == 0) == until)
            break;
        status = exec(n.kids[1], io);
        if (stopped()) {
            if (!loopFlow() || m_flowBreak)
                break;
            status = 0;
        }
    }
    --m_loopDepth;
    if (m_flow == Flow::Normal)
        m_status = status;
    return m_status;
}

// After a break or continue has reached a loop: whether this loop takes it (then the flow is reset and
// m_flowBreak tells which it was).
bool ShellRun::loopFlow()
{
    if (m_flow != Flow::Break && m_flow != Flow::Continue)
        return false;
    if (--m_flowLevels > 0)
        return false; // an outer loop takes it
    m_flowBreak = m_flow == Flow::Break;
    m_flow = Flow::Normal;
    m_status = 0;
    return true;
}

int ShellRun::forLoop(const ShellNode &n, const Io &io)
{
    QStringList values;
    for (const QString &w : n.words) {
        values += expandFields(w, io);
        if (stopped())
            return m_status;
    }
    int status = 0;
    ++m_loopDepth;
    for (const QString &v : std::as_const(values)) {
        if (!step())
            break;
        m_vars.insert(n.name, v);
        status = exec(n.kids[0], io);
        if (stopped()) {
            if (!loopFlow() || m_flowBreak)
                break;
            status = 0;
        }
    }
    --m_loopDepth;
    if (m_flow == Flow::Normal)
        m_status = status;
    return m_status;
}

// The descriptors of a command after its redirections, or nothing (with the shell's message) when one
// cannot be opened. Output to a file is collected and stored once the command is done.
std::optional<Io> ShellRun::redirect(const QList<ShellRedirection> &redirections, const Io &io)
{
    Io own = io;
    for (const ShellRedirection &r : redirections) {
        const QString target = expandSingle(r.target, io);
        if (stopped())
            return std::nullopt;
        using Op = ShellRedirection::Op;
        if (r.op == Op::DupOut || r.op == Op::DupIn) {
            QByteArray **to = r.fd == 2 ? &own.err : r.fd == 1 || r.fd == -1 ? &own.out : nullptr;
            if (target == u"1")
                setFd(&own, r.fd, own.out);
            else if (target == u"2")
                setFd(&own, r.fd, own.err);
            else if (target == u"-")
                setFd(&own, r.fd, nullptr);
            else if (!(target.size() == 1 && target[0].isDigit()) && to) {
                write(io.err, line(u"%1: %2: bad file descriptor"_s.arg(kShellName, target)));
                return std::nullopt;
            }
            continue;
        }
        if (r.op == Op::In || r.op == Op::ReadWrite) {
            if (r.fd != 0)
                continue;
            m_inputs.push_back(std::make_unique<Input>());
            if (target != u"/dev/null") {
                QString error;
                const auto bytes = m.readFile(target, &error);
                if (!bytes) {
                    write(io.err, line(u"%1: can't open %2: %3"_s.arg(kShellName, target, error)));
                    return std::nullopt;
                }
                m_inputs.back()->data = *bytes;
            }
            own.in = m_inputs.back().get();
            continue;
        }
        // > and >>
        QByteArray *sink = nullptr;
        if (target != u"/dev/null") {
            if (const QString error = m.pushError(target); !error.isEmpty()) {
                write(io.err, line(u"%1: can't create %2: %3"_s.arg(kShellName, target,
                                                                      error.mid(error.lastIndexOf(u": ") + 2))));
                return std::nullopt;
            }
            m_files.push_back(std::make_unique<FileSink>(FileSink{target, r.op == Op::Append, {}}));
            sink = &m_files.back()->bytes;
            m_openFiles.append(m_files.back().get());
        }
        setFd(&own, r.fd, sink);
    }
    return own;
}

void ShellRun::setFd(Io *io, int fd, QByteArray *sink)
{
    if (fd == 1 || fd == -1)
        io->out = sink;
    if (fd == 2 || fd == -1)
        io->err = sink;
}

// Stores the files that this command's redirections opened: the ones after `openedBefore`.
void ShellRun::finishRedirections(qsizetype openedBefore)
{
    while (m_openFiles.size() > openedBefore) {
        FileSink *f = m_openFiles.takeLast();
        QByteArray bytes = f->bytes;
        if (f->append) {
            QString ignored;
            bytes = m.readFile(f->path, &ignored).value_or(QByteArray()) + bytes;
        }
        m.writeFile(f->path, bytes, 0100644, std::uint32_t(QDateTime::currentSecsSinceEpoch()));
    }
}

// --- simple commands ---

int ShellRun::simple(const ShellNode &n, const Io &io)
{
    if (!step())
        return m_status;
    m_substitutionStatus = -1;
    QStringList words;
    for (const QString &w : n.words) {
        words += expandFields(w, io);
        if (stopped())
            return m_status;
    }
    QList<std::pair<QString, QString>> assignments;
    for (const QString &a : n.assignments) {
        const qsizetype eq = a.indexOf(u'=');
        const QString name = a.left(eq);
        const QString value = expandSingle(a.mid(eq + 1), io);
        if (stopped())
            return m_status;
        if (words.isEmpty())
            m_vars.insert(name, value); // each assignment is seen by the next: `x=1 y=$x`
        else
            assignments.append({name, value});
    }
    if (words.isEmpty()) {
        m_status = m_substitutionStatus >= 0 ? m_substitutionStatus : 0;
        return m_status;
    }
    const QString cmd = words.first();
    static const QStringList special = {u":"_s,      u"break"_s, u"continue"_s, u"exit"_s,
                                        u"export"_s, u"eval"_s,  u"unset"_s,    u"readonly"_s};
    // Assignments before a special built-in stay; before anything else they are for that command only.
    QHash<QString, QString> saved;
    const bool temporary = !special.contains(cmd);
    if (temporary && !assignments.isEmpty())
        saved = m_vars;
    for (const auto &[name, value] : assignments)
        m_vars.insert(name, value);
    const int status = command(words, io, &n);
    if (temporary && !assignments.isEmpty()) {
        // Keep what the command itself changed (read's variables), drop the prefix assignments.
        for (const auto &[name, value] : assignments) {
            if (saved.contains(name))
                m_vars.insert(name, saved.value(name));
            else
                m_vars.remove(name);
        }
    }
    if (m_flow == Flow::Normal || m_flow == Flow::Exit)
        m_status = m_flow == Flow::Exit ? m_exitStatus : status;
    return m_status;
}

int ShellRun::command(const QStringList &words, const Io &io, const ShellNode *node)
{
    if (const std::optional<int> status = builtin(words, io))
        return *status;

    // Everything else: the screen's programs. Each is worth a few built-ins, and more for what it makes; its
    // start costs the screen time before it has made anything.
    if (!step(kProgramSteps))
        return m_status;
    if (ScreenModel::isProgram(words.first())) {
        ++m_programs;
        m_services += ScreenModel::isServiceCall(words.first()) ? 1 : 0;
        m_delayMs += m.startCostMs(words.first());
    }
    // The rest of the input, without a copy: only cat, tail and dd read it.
    const QByteArray stdinData = QByteArray::fromRawData(io.in->data.constData() + io.in->pos,
                                                         io.in->data.size() - io.in->pos);
    ShellPlan p = m.plan(words, stdinData);
    if (p.stdinBytes >= 0) {
        if (m_mayStream && node == m_streamCandidate && m_atTop) {
            m_stream = p;
            return 0;
        }
        p.result = {{}, "Error: a streamed install needs a stream of its own\n", 1};
    }
    if (p.readStdin)
        io.in->pos = io.in->data.size();
    m_delayMs += p.delayMs;
    if (!step((p.result.out.size() + p.result.err.size()) / 1024))
        return m_status;
    write(io.out, p.result.out);
    write(io.err, p.result.err);
    if (p.exitShell) { // the sim's plan() knows `exit` too, for words run without the shell
        m_flow = Flow::Exit;
        m_exitStatus = p.result.status;
    }
    return p.result.status;
}

} // namespace screensim::shell

namespace screensim {

ShellPlan ScreenModel::planLine(const QString &commandLine, bool mayStream, bool mergeStderr)
{
    shell::ShellRun run(*this, mayStream);
    return run.run(commandLine, mergeStderr);
}

} // namespace screensim
