// The protocol side of the screen: connections, the handshake, and the shell, exec and sync streams.

#include "device.h"

#include "screenmodel.h"
#include "shellwords.h"
#include "simauth.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

// Set only through setServiceTrace; when on, the program and service counts of each run, each sync
// request and each OPEN service name are printed to stderr.
bool g_traceServices = false;

// Announced as our maximum payload in the CNXN reply, and the upper bound on the payload size
// taken from the client's CNXN.
constexpr std::uint32_t kOwnMaxPayload = 1024 * 1024;
constexpr std::uint32_t kReaderLimit = 4 * 1024 * 1024; // generous: older clients may ignore our maximum
// The largest DATA piece accepted on a push and the size of the pieces sent on a pull.
constexpr qsizetype kSyncMaxData = 65536;
// A sync request whose path is longer than this fails with "path too long" and ends the sync
// stream.
constexpr qsizetype kSyncMaxPath = 1024;

// Runs fn after ms milliseconds unless the context object is gone by then.
void after(int ms, QObject *context, std::function<void()> fn)
{
    // Every caller passes its own stream or connection as context, so a callback whose object has
    // been deleted never runs.
    QTimer::singleShot(std::chrono::milliseconds(ms), context, std::move(fn));
}

// An 8-byte header (4-byte id, little-endian 32-bit value) and then the payload;
// syncMessage("DONE", 0) is exactly 8 bytes.
QByteArray syncMessage(const char id[4], std::uint32_t value, const QByteArray &payload = {})
{
    QByteArray out(id, 4);
    appendLe32(out, value);
    out.append(payload);
    return out;
}

// The header's value is the UTF-8 byte length of the message that follows it.
QByteArray syncFail(const QString &message)
{
    const QByteArray m = message.toUtf8();
    return syncMessage("FAIL", std::uint32_t(m.size()), m);
}

// --- shell and exec ----------------------------------------------------------------------------------------

// `shell,v2,...:CMD` (framed stdout/stderr/exit), `shell:CMD` and `exec:CMD` (plain bytes, no exit status).
class ShellStream : public Stream {
public:
    ShellStream(Connection *c, std::uint32_t local, std::uint32_t remote, bool v2, bool pty, QString command)
        : Stream(c, local, remote), m_v2(v2), m_pty(pty), m_command(std::move(command))
    {
    }
    // A command given as its words, run without the shell (abb and abb_exec).
    ShellStream(Connection *c, std::uint32_t local, std::uint32_t remote, bool v2, QStringList words)
        : Stream(c, local, remote), m_v2(v2), m_pty(false), m_words(std::move(words))
    {
    }

    // A command with no words opens an interactive session. A plan with stdinBytes >= 0 waits for
    // that many stdin bytes before it runs, and a count of zero runs at once. Any other plan is
    // played out and ends the stream.
    void start() override
    {
        if (m_words.isEmpty() && splitShellWords(m_command).isEmpty()) {
            m_interactive = true;
            prompt();
            return;
        }
        // A raw stream (exec:, shell: without v2): adbd runs the child on a raw-mode pty with stderr on the
        // same descriptor as stdout, so both arrive in one stream in the order written.
        ShellPlan p = m_words.isEmpty() ? model().planLine(m_command, true, !m_v2) : model().planWords(m_words);
        traceRun(p);
        if (p.stdinBytes >= 0) {
            m_plan = p;
            m_need = p.stdinBytes;
            m_collecting = true;
            if (m_need == 0)
                runInstall();
            return;
        }
        play(std::move(p), true);
    }

    // Raw streams pass the bytes straight on. V2 bytes are frames of a 1-byte id, a little-endian
    // 32-bit length and the data. A frame may be split across WRTE packets, so the unparsed tail
    // stays in m_frames.
    void input(const QByteArray &bytes) override
    {
        if (!m_v2) {
            stdinData(bytes);
            return;
        }
        // Client-side v2 packets: 0 stdin, 4 close stdin, 5 window size (ignored).
        m_frames.append(bytes);
        qsizetype pos = 0;
        // Example: 00 03 00 00 00 'a' 'b' 'c' is id 0 with length 3, so "abc" goes to stdin and
        // pos moves on by 8.
        while (m_frames.size() - pos >= 5) {
            const std::uint8_t id = std::uint8_t(m_frames[pos]);
            const std::uint32_t len = readLe32(m_frames.constData() + pos + 1);
            // An incomplete frame stops the loop; its bytes wait for the next WRTE.
            if (qsizetype(m_frames.size() - pos - 5) < qsizetype(len))
                break;
            const QByteArray data = m_frames.mid(pos + 5, len);
            pos += 5 + len;
            if (id == 0)
                stdinData(data);
            else if (id == 4)
                stdinEof();
            // stdinData can cut the connection or end the stream, and the buffer must not be
            // touched after that.
            if (dead())
                return;
        }
        // Drops only the whole frames read above; a partial frame stays at the front.
        m_frames.remove(0, pos);
    }

private:
    // While collecting, bytes beyond m_need are dropped. With m_need 1000 and 900 bytes held, a
    // 300-byte packet adds only 100. In an interactive session, complete lines without their '\n'
    // are queued and a partial line waits in m_lineBuffer.
    void stdinData(const QByteArray &bytes)
    {
        if (m_collecting) {
            m_stdin.append(bytes.left(qsizetype(m_need - m_stdin.size())));
            // The install cut is checked once at least half the expected bytes are held: with
            // m_need 1000 that is from 500 bytes on.
            if (m_stdin.size() * 2 >= m_need && model().takeCut(u"install"_s))
                return cutConnection(); // halfway through the APK
            if (m_stdin.size() >= m_need)
                runInstall();
        } else if (m_interactive) {
            m_lineBuffer.append(bytes);
            qsizetype nl;
            while ((nl = m_lineBuffer.indexOf('\n')) >= 0) {
                m_lines.append(m_lineBuffer.left(nl));
                m_lineBuffer.remove(0, nl + 1);
            }
            processLines();
        }
    }

    void stdinEof()
    {
        if (m_collecting) {
            runInstall(); // short stream: the package parser judges what arrived
        } else if (m_interactive) {
            // A last line with no newline still runs as a command.
            if (!m_lineBuffer.isEmpty())
                m_lines.append(std::exchange(m_lineBuffer, {}));
            m_eof = true;
            processLines();
        }
    }

    void runInstall()
    {
        // Cleared first, so later stdin or an EOF is not collected again and cannot run the
        // install a second time.
        m_collecting = false;
        const ShellResult r = model().streamed(m_plan, std::exchange(m_stdin, {}));
        // A session's file is only stored; the time of an install goes to its commit. The start of the
        // command that read the bytes (its plan's delay) comes on top.
        const int delay = (m_plan.writeSession < 0 ? model().installDelay() : 0) + m_plan.delayMs;
        after(delay, this, [this, r] { emitResult(r, true); });
    }

    // Runs one queued line at a time. m_busy stays set until the play's completion callback, which
    // prompts and then calls back in here for the next line.
    void processLines()
    {
        while (!m_busy && !m_lines.isEmpty() && !dead()) {
            const QString commandLine = QString::fromUtf8(m_lines.takeFirst());
            // A blank line only prompts again, and the same way it does not change m_lastStatus.
            if (splitShellWords(commandLine).isEmpty()) {
                prompt();
                continue;
            }
            // The stream's bytes are the session's next lines, so no command here can take them.
            ShellPlan p = model().planLine(commandLine, false, !m_v2);
            traceRun(p);
            m_busy = true;
            // An exit command drops any lines still queued, and its play is final, so it ends the
            // stream.
            if (p.exitShell) {
                m_lines.clear();
                play(std::move(p), true);
                return;
            }
            // The status is copied before the plan is moved into play().
            const int status = p.result.status;
            play(std::move(p), false, [this, status] {
                m_busy = false;
                m_lastStatus = status;
                prompt();
                processLines();
            });
        }
        // After EOF and once every line has run, the stream ends with no output and the status of
        // the last command run, or 0 if none ran.
        if (!m_busy && m_lines.isEmpty() && m_eof && !dead()) {
            m_eof = false;
            emitResult({{}, {}, m_lastStatus}, true);
        }
    }

    static void traceRun(const ShellPlan &p)
    {
        if (!g_traceServices)
            return;
        std::fprintf(stderr, "programs: %d services: %d\n", p.programs, p.services);
        std::fflush(stderr);
    }

    // Sends a run's output as it was made: each part once the run's time reaches its mark (ShellPlan::marks),
    // the rest at the run's whole delay, with the exit status when `final`; then `then`. Everything goes
    // through write(), so a link rate and the client's OKAYs still pace the bytes.
    void play(ShellPlan p, bool final, std::function<void()> then = {})
    {
        // Restarts the clock and the mark index for the new plan. The first send waits for a zero
        // timer, so no output goes out from inside the caller.
        m_playing = Playing{std::move(p), final, std::move(then)};
        m_playClock.start();
        after(0, this, [this] { playOn(); });
    }

    // Takes every mark whose time has passed and sends the stdout and stderr bytes between the
    // last send and that mark's offsets. Example: marks at 100 ms (outEnd 10) and 300 ms (outEnd
    // 25), delayMs 500, 40 bytes of output: bytes 0-10 go at 100 ms, bytes 10-25 at 300 ms, and
    // bytes 25-40 with the status at 500 ms.
    void playOn()
    {
        if (dead() || m_done)
            return;
        Playing &pl = m_playing;
        const qint64 now = m_playClock.elapsed();
        qsizetype outEnd = pl.sentOut, errEnd = pl.sentErr;
        while (pl.next < pl.plan.marks.size() && pl.plan.marks[pl.next].ms <= now) {
            outEnd = pl.plan.marks[pl.next].outEnd;
            errEnd = pl.plan.marks[pl.next].errEnd;
            ++pl.next;
        }
        // The last part needs every mark passed and the plan's whole delay reached; it then takes
        // all remaining output.
        const bool last = pl.next == pl.plan.marks.size() && now >= pl.plan.delayMs;
        const ShellResult &all = pl.plan.result;
        if (last) {
            outEnd = all.out.size();
            errEnd = all.err.size();
        }
        const ShellResult part{all.out.mid(pl.sentOut, outEnd - pl.sentOut),
                               all.err.mid(pl.sentErr, errEnd - pl.sentErr), all.status};
        pl.sentOut = outEnd;
        pl.sentErr = errEnd;
        if (last) {
            // The callback is moved out first because it may call play(), which overwrites
            // m_playing and with it pl.then while that callback is still running.
            const std::function<void()> then = std::exchange(pl.then, {});
            emitResult(part, pl.final);
            if (then)
                then();
            return;
        }
        // Parts before the last go out only when they hold bytes, and never with a status.
        if (!part.out.isEmpty() || !part.err.isEmpty())
            emitResult(part, false);
        // Sleeps until the next mark, or until the plan's delay once all marks have passed.
        const qint64 due = pl.next < pl.plan.marks.size() ? pl.plan.marks[pl.next].ms : pl.plan.delayMs;
        after(int(due - now), this, [this] { playOn(); });
    }

    void prompt()
    {
        // The prompt is written only on a pty, and never after the client has closed stdin.
        if (m_pty && !m_eof)
            emitResult({"simscreen:/ $ ", {}, 0}, false);
    }

    // V2 output uses frame ids 1 (stdout), 2 (stderr) and 3 (exit status). The exit frame holds
    // one byte, status & 0xff, so 256 goes out as 0 and -1 as 255. A final result sets m_done, so
    // any later call does nothing.
    void emitResult(const ShellResult &r, bool final)
    {
        if (dead() || m_done)
            return;
        if (m_v2) {
            if (!r.out.isEmpty())
                write(frame(1, r.out));
            if (!r.err.isEmpty())
                write(frame(2, r.err));
            if (final)
                write(frame(3, QByteArray(1, char(r.status & 0xff))));
        } else {
            write(r.out + r.err); // a raw shell has one stream for both
        }
        if (final) {
            m_done = true;
            finish();
        }
    }

    // The same 1-byte id and little-endian 32-bit length that input() parses from the client.
    static QByteArray frame(std::uint8_t id, const QByteArray &data)
    {
        QByteArray out(1, char(id));
        appendLe32(out, std::uint32_t(data.size()));
        return out + data;
    }

    const bool m_v2;
    const bool m_pty;
    const QString m_command;
    const QStringList m_words;
    ShellPlan m_plan;
    // Bytes of a v2 frame that has not fully arrived.
    QByteArray m_frames;
    bool m_collecting = false;
    // The stdin byte count the collected plan asked for; m_stdin never grows past it.
    qint64 m_need = 0;
    QByteArray m_stdin;
    bool m_interactive = false;
    // Set while a session command plays, so the next queued line waits.
    bool m_busy = false;
    bool m_eof = false;
    bool m_done = false;
    // Sent as the exit status when an interactive session ends at EOF.
    int m_lastStatus = 0;
    QByteArray m_lineBuffer;
    QList<QByteArray> m_lines;
    struct Playing {
        ShellPlan plan;
        bool final = false;
        std::function<void()> then;
        // The index of the first mark not yet reached.
        qsizetype next = 0; // the first mark not yet reached
        // Byte offsets in the plan's stdout and stderr that have already been sent.
        qsizetype sentOut = 0;
        qsizetype sentErr = 0;
    };
    Playing m_playing;
    QElapsedTimer m_playClock;
};

// --- sync --------------------------------------------------------------------------------------------------

class SyncStream : public Stream {
public:
    using Stream::Stream;

    void input(const QByteArray &bytes) override
    {
        // After a failure or QUIT, everything the client still sends is ignored.
        if (m_quit)
            return;
        m_buffer.append(bytes);
        process();
    }

private:
    // What the next bytes of the stream are, besides a request.
    enum class Expect { Request, SendSetup, RecvSetup, SendData, Discard };

    // Parses requests from the front of m_buffer. Each complete message moves pos on, and the
    // consumed prefix is removed at the end. The loop stops when a message is incomplete, when a
    // pull pauses it, or when the stream is ended. m_expect says whether the next bytes are a
    // request, the second message of SND2 or RCV2, or file data.
    void process()
    {
        qsizetype pos = 0;
        while (!m_paused && !m_quit && !dead()) {
            const qsizetype left = m_buffer.size() - pos;
            const char *at = m_buffer.constData() + pos;
            // The path came with the SND2 request; mode and flags follow in a 12-byte message.
            if (m_expect == Expect::SendSetup) { // SND2's second message: id, mode, flags
                if (left < 12)
                    break;
                const std::uint32_t mode = readLe32(at + 4);
                const std::uint32_t flags = readLe32(at + 8);
                pos += 12;
                // No compression or dry run is offered in the banner, so any flag is one this screen lacks.
                if (flags != 0)
                    return fail(u"unknown flags: %1"_s.arg(qint32(flags)));
                startSend(m_pendingPath, mode);
                continue;
            }
            if (m_expect == Expect::RecvSetup) { // RCV2's second message: id, flags
                if (left < 8)
                    break;
                const std::uint32_t flags = readLe32(at + 4);
                pos += 8;
                if (flags != 0)
                    return fail(u"unknown flags: %1"_s.arg(qint32(flags)));
                m_expect = Expect::Request;
                // recv() may pause and later call process() again from pos 0, so the consumed
                // bytes must be gone before the call.
                m_buffer.remove(0, pos);
                pos = 0;
                recv(m_pendingPath);
                continue;
            }
            if (left < 8)
                break;
            const QByteArray id(at, 4);
            const std::uint32_t value = readLe32(at + 4);
            if (m_expect == Expect::SendData || m_expect == Expect::Discard) {
                const bool discarding = m_expect == Expect::Discard;
                if (id == "DONE") {
                    pos += 8;
                    if (discarding)
                        return close(); // the FAIL went out long ago
                    finishSend(value);
                    continue;
                }
                if (id != "DATA")
                    return discarding ? close() : fail(u"invalid data message"_s);
                // An oversized DATA is rejected before its payload is awaited, so an untrusted
                // length cannot grow the buffer to that size.
                if (value > kSyncMaxData)
                    return discarding ? close() : fail(u"oversize data message"_s);
                if (left - 8 < qsizetype(value))
                    break;
                // The push cut is checked on each complete DATA piece, before the piece is stored.
                if (model().takeCut(u"push"_s))
                    return cutConnection(); // after the first piece of the file
                if (!discarding) {
                    // Example: with freeSpace 100000, holding 65536 bytes and another 65536
                    // arriving makes 131072, which is too much. The FAIL goes out now, and the
                    // rest up to DONE is read and dropped.
                    if (m_sendData.size() + qint64(value) > model().freeSpace()) {
                        // As adbd: the write fails at once, the rest of the file is read and dropped.
                        write(syncFail(u"write failed: No space left on device"_s));
                        m_sendData.clear();
                        m_expect = Expect::Discard;
                    } else {
                        m_sendData.append(at + 8, value);
                    }
                }
                pos += 8 + value;
                continue;
            }
            if (id == "QUIT")
                return close();
            // V2 requests count only when the banner's feature for them is offered: stat_v2 for
            // STA2 and LST2, ls_v2 for LIS2, and sendrecv_v2 for SND2 and RCV2.
            const bool v2 = id == "STA2" || id == "LST2" || id == "LIS2" || id == "SND2" || id == "RCV2";
            const bool offered = id == "STA2" || id == "LST2" ? model().hasFeature(u"stat_v2"_s)
                                 : id == "LIS2"               ? model().hasFeature(u"ls_v2"_s)
                                 : v2                         ? model().hasFeature(u"sendrecv_v2"_s)
                                                              : true;
            if (!offered || (!v2 && id != "STAT" && id != "LIST" && id != "RECV" && id != "SEND"))
                return fail(u"unknown command %1"_s.arg(readLe32(at), 8, 16, QChar(u'0')));
            if (value > kSyncMaxPath)
                return fail(u"path too long"_s);
            // The path must arrive complete before the request is handled; until then the header
            // stays in the buffer.
            if (left - 8 < qsizetype(value))
                break;
            const QString path = QString::fromUtf8(at + 8, value);
            pos += 8 + value;
            if (g_traceServices) {
                std::fprintf(stderr, "sync: %s %s\n", id.constData(), path.toUtf8().constData());
                std::fflush(stderr);
            }
            if (id == "STAT") {
                statV1(path);
            } else if (id == "STA2" || id == "LST2") {
                statV2(id, path);
            } else if (id == "LIST" || id == "LIS2") {
                list(path, id == "LIS2");
            } else if (id == "SND2") {
                m_pendingPath = path;
                m_expect = Expect::SendSetup;
            } else if (id == "RCV2") {
                m_pendingPath = path;
                m_expect = Expect::RecvSetup;
            } else if (id == "RECV") {
                // As for RCV2: the buffer is trimmed before recv() can pause the loop.
                m_buffer.remove(0, pos);
                pos = 0;
                recv(path);
            } else {
                // "<path>,<mode in decimal>"; the path itself may contain commas.
                const qsizetype comma = path.lastIndexOf(u',');
                if (comma < 0)
                    return fail(u"missing , in ID_SEND_V1"_s);
                bool ok = false;
                const std::uint32_t mode = path.mid(comma + 1).toUInt(&ok, 0);
                startSend(path.left(comma), ok ? mode : 0100644);
            }
        }
        m_buffer.remove(0, pos);
    }

    // adbd ends its sync service after any failure: a FAIL, then the stream closes.
    void fail(const QString &message)
    {
        // Same order as adbd: the FAIL goes out first, then the stream closes after it.
        write(syncFail(message));
        close();
    }

    void close()
    {
        // m_quit stops input() and the process() loop; the cleared buffer drops any request still
        // waiting.
        m_quit = true;
        m_buffer.clear();
        finish();
    }

    // The v1 answer is 16 bytes: id, mode, size and mtime, with the size cut to 32 bits.
    void statV1(const QString &path)
    {
        const FileStat st = model().stat(path);
        QByteArray r("STAT", 4);
        appendLe32(r, st.mode);
        appendLe32(r, std::uint32_t(st.size));
        appendLe32(r, st.mtime);
        write(r);
    }

    // The fields after the id and error word of STA2/LST2 answers and of DNT2 entries.
    static void appendStatV2(QByteArray &r, const FileStat &st)
    {
        appendLe64(r, st.exists ? 0xfd00 : 0);
        appendLe64(r, st.exists ? st.inode : 0);
        appendLe32(r, st.mode);
        appendLe32(r, st.exists ? 1 : 0);
        appendLe32(r, st.uid);
        appendLe32(r, st.gid);
        appendLe64(r, st.size);
        appendLe64(r, st.mtime);
        appendLe64(r, st.mtime);
        appendLe64(r, st.mtime);
    }

    void statV2(const QByteArray &id, const QString &path)
    {
        const FileStat st = model().stat(path);
        QByteArray r = id; // 72 bytes in all
        // A missing file gets error 2, and the stat fields are still written, so the answer is
        // always 72 bytes.
        appendLe32(r, st.exists ? 0 : 2 /* ENOENT */);
        appendStatV2(r, st);
        write(r);
    }

    void list(const QString &path, bool v2)
    {
        QByteArray r;
        // A path the model cannot list gives an empty listing: only the DONE entry.
        for (const DirEntry &e : model().list(path).value_or(QList<DirEntry>{})) {
            const QByteArray name = e.name.toUtf8();
            if (v2) {
                r.append("DNT2", 4);
                appendLe32(r, 0);
                appendStatV2(r, e.stat);
            } else {
                r.append("DENT", 4);
                appendLe32(r, e.stat.mode);
                appendLe32(r, std::uint32_t(e.stat.size));
                appendLe32(r, e.stat.mtime);
            }
            appendLe32(r, std::uint32_t(name.size()));
            r.append(name);
        }
        // The DONE entry has the size of an entry with no name: 16 bytes after the id in v1, 72 in
        // v2.
        r.append("DONE", 4); // an entry of zeros
        r.append(QByteArray(v2 ? 72 : 16, '\0'));
        write(r);
    }

    // Pauses request parsing for the model's pull delay, then sends the file as DATA pieces of at
    // most 65536 bytes followed by DONE. Example: 150000 bytes go out as 65536, 65536 and 18928,
    // and the reserve adds (2 + 2) * 8 header bytes.
    void recv(const QString &path)
    {
        m_paused = true;
        after(model().pullDelay(path), this, [this, path] {
            QString error;
            const auto bytes = model().readFile(path, &error);
            if (!bytes)
                return fail(u"open failed: "_s + error);
            QByteArray r;
            r.reserve(bytes->size() + (bytes->size() / kSyncMaxData + 2) * 8);
            for (qsizetype off = 0; off < bytes->size(); off += kSyncMaxData) {
                const qsizetype n = qMin(kSyncMaxData, bytes->size() - off);
                r.append(syncMessage("DATA", std::uint32_t(n)));
                r.append(bytes->constData() + off, n);
            }
            r.append(syncMessage("DONE", 0));
            // The pull cut sends half of the prepared bytes and cuts the connection once those
            // have gone out.
            if (model().takeCut(u"pull"_s)) { // the first half arrives, then the connection is gone
                write(r.left(r.size() / 2));
                cutWhenSent();
                return;
            }
            write(r);
            // Requests that arrived during the delay wait in m_buffer and are parsed now.
            m_paused = false;
            process();
        });
    }

    // adbd opens the file when the request arrives: a refusal is answered at once, before any data,
    // and the data that follows is read and dropped up to its DONE.
    void startSend(const QString &path, std::uint32_t mode)
    {
        // The path, mode and data are kept until DONE, whose value becomes the file's mtime in
        // finishSend.
        m_sendPath = path;
        m_sendMode = mode;
        m_sendData.clear();
        const QString error = model().pushError(path);
        if (!error.isEmpty()) {
            write(syncFail(error));
            m_expect = Expect::Discard;
            return;
        }
        m_expect = Expect::SendData;
    }

    void finishSend(std::uint32_t mtime)
    {
        m_expect = Expect::Request;
        // The data is moved out, so a later push starts from an empty buffer.
        const QString error = model().writeFile(m_sendPath, std::exchange(m_sendData, {}), m_sendMode, mtime);
        if (!error.isEmpty())
            return fail(error);
        // A successful push is answered with OKAY and value 0; the stream stays open for more
        // requests.
        write(syncMessage("OKAY", 0));
    }

    QByteArray m_buffer;
    Expect m_expect = Expect::Request;
    bool m_paused = false;
    bool m_quit = false;
    QString m_pendingPath;
    QString m_sendPath;
    std::uint32_t m_sendMode = 0;
    QByteArray m_sendData;
};

} // namespace

// Sets the trace switch shared by every connection and stream in this process.
void setServiceTrace(bool on)
{
    g_traceServices = on;
}

// --- Stream ------------------------------------------------------------------------------------------------

Stream::Stream(Connection *connection, std::uint32_t localId, std::uint32_t remoteId)
    : QObject(connection), m_connection(connection), m_localId(localId), m_remoteId(remoteId)
{
}

ScreenModel &Stream::model() const
{
    return m_connection->model();
}

void Stream::cutConnection()
{
    m_connection->cut();
}

// The cut waits until every queued byte has been sent and the client has acknowledged the last
// WRTE.
void Stream::cutWhenSent()
{
    m_cutWhenSent = true;
    pump();
}

void Stream::write(const QByteArray &bytes)
{
    // Nothing is queued after finish(), so the CLSE always comes after the last data.
    if (m_dead || m_finishing)
        return;
    m_out.append(bytes);
    pump();
}

// The CLSE itself goes out from pump() once the queued output has drained.
void Stream::finish()
{
    if (m_dead || m_finishing)
        return;
    m_finishing = true;
    pump();
}

void Stream::okayReceived()
{
    m_awaitingOkay = false;
    pump();
}

// Sends at most one WRTE and then waits for the client's OKAY before the next, so the client paces
// the stream. Once the output is drained, a finishing stream sends CLSE and is dropped from its
// connection.
void Stream::pump()
{
    if (m_dead || m_awaitingOkay)
        return;
    if (m_cutWhenSent && m_outPos >= m_out.size()) {
        m_connection->cut();
        return;
    }
    if (m_outPos < m_out.size()) {
        // The piece size comes from the connection: the client's maximum payload, or less when a
        // link rate is set.
        const qsizetype n = qMin<qsizetype>(m_connection->chunkSize(), m_out.size() - m_outPos);
        m_connection->send(adbcmd::WRTE, m_localId, m_remoteId, m_out.mid(m_outPos, n));
        m_outPos += n;
        if (m_outPos == m_out.size()) {
            m_out.clear();
            m_outPos = 0;
        } else if (m_outPos > 4 * qsizetype(m_connection->maxPayload())) {
            m_out.remove(0, m_outPos);
            m_outPos = 0;
        }
        m_awaitingOkay = true;
        return;
    }
    if (m_finishing) {
        // The CLSE carries our id and the client's; streamFinished then deletes this stream, so
        // nothing may use it afterwards.
        m_connection->send(adbcmd::CLSE, m_localId, m_remoteId);
        m_connection->streamFinished(this);
    }
}

// --- Connection --------------------------------------------------------------------------------------------

Connection::Connection(QTcpSocket *socket, ScreenModel &model, QObject *parent)
    : QObject(parent), m_socket(socket), m_model(model), m_reader(kReaderLimit), m_linkTimer(new QTimer(this))
{
    // The clock measures link pacing in nanoseconds. The single-shot precise timer releases queued
    // packets when they are due.
    m_clock.start();
    m_linkTimer->setSingleShot(true);
    m_linkTimer->setTimerType(Qt::PreciseTimer);
    connect(m_linkTimer, &QTimer::timeout, this, &Connection::flushLink);
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::readPackets);
    // A lost socket ends every stream and deletes this connection; streams are detached first, so
    // none can send afterwards.
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        dropAll();
        deleteLater();
    });
    // The client's "already connected" probe opens a connection and closes it without a byte: that is fine.
    if (socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Connection::readPackets);
}

// Packets for a socket that is no longer connected are dropped. With no link rate set, packets are
// written at once. Otherwise each one gets a due time.
void Connection::send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const QByteArray &payload)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray packet = encodeAdbPacket({command, arg0, arg1, payload});
    const int rate = m_model.linkRateKiB();
    if (rate <= 0) {
        m_socket->write(packet);
        return;
    }
    // A packet arrives once the link has carried it and everything queued before it.
    const qint64 now = m_clock.nsecsElapsed();
    // Example: at 100 KiB/s a 1024-byte packet costs 1024 × 1e9 / 102400 = 10,000,000 ns, which is
    // 10 ms.
    const qint64 cost = qint64(double(packet.size()) * 1e9 / (double(rate) * 1024.0));
    // A packet can be due no earlier than now, and no earlier than the end of the packet queued
    // before it, so packets never overtake one another.
    m_linkFreeNs = std::max(m_linkFreeNs, now) + cost;
    m_linkQueue.append({m_linkFreeNs, packet});
    flushLink();
}

std::uint32_t Connection::chunkSize() const
{
    const int rate = m_model.linkRateKiB();
    if (rate <= 0)
        return m_maxPayload;
    // About 50 ms of the link per packet.
    return std::clamp<std::uint32_t>(std::uint32_t(qint64(rate) * 1024 / 20), 256, m_maxPayload);
}

// Writes every packet that is due, in order. If any are left, the timer is armed for the first
// one; the extra millisecond keeps it from firing before that packet is due.
void Connection::flushLink()
{
    const qint64 now = m_clock.nsecsElapsed();
    while (!m_linkQueue.isEmpty() && m_linkQueue.first().dueNs <= now)
        m_socket->write(m_linkQueue.takeFirst().bytes);
    if (!m_linkQueue.isEmpty() && !m_linkTimer->isActive())
        m_linkTimer->start(std::chrono::milliseconds((m_linkQueue.first().dueNs - now) / 1'000'000 + 1));
}

void Connection::cut()
{
    m_socket->abort(); // "disconnected" drops every stream and this connection
}

void Connection::readPackets()
{
    m_reader.feed(m_socket->readAll());
    while (auto packet = m_reader.next())
        handle(*packet);
    // Once framing is lost, nothing after it can be read, so the connection is dropped rather than
    // resynchronised.
    if (m_reader.failed()) // lost framing: nothing after this can be trusted
        m_socket->abort();
}

void Connection::handle(const AdbPacket &packet)
{
    // While the screen is switched off, every packet is ignored and none is answered.
    if (m_model.switchedOff())
        return;
    switch (packet.command) {
    case adbcmd::CNXN: {
        // A new CNXN on a live connection restarts it, as the client does after a reconnect.
        dropAll();
        // Example: a client maximum of 64 becomes 256, and one above 1 MiB becomes 1048576; stream
        // pieces never exceed this value.
        m_maxPayload = std::clamp<std::uint32_t>(packet.arg1, 256, kOwnMaxPayload);
        // The client's version is echoed only when it is 0x01000000; any other version is answered
        // with kAdbVersion.
        const std::uint32_t version = packet.arg0 == 0x01000000 ? 0x01000000 : kAdbVersion;
        auto greet = [this, version] {
            m_online = true;
            send(adbcmd::CNXN, version, kOwnMaxPayload, m_model.banner());
        };
        // Until greet runs, OPEN, OKAY, WRTE and CLSE are ignored, so no stream can open before
        // authentication.
        m_online = false;
        if (ScreenAuth *auth = screenAuth(); auth && auth->required()) // the client must prove its key first
            auth->challenge(
                this, [this](std::uint32_t type, const QByteArray &data) { send(adbcmd::AUTH, type, 0, data); }, greet,
                [this] { cut(); });
        else
            greet();
        break;
    }
    case adbcmd::AUTH:
        if (ScreenAuth *auth = screenAuth())
            auth->handle(this, packet);
        break;
    case adbcmd::OPEN:
        if (g_traceServices && m_online) {
            QByteArray shown = packet.payload;
            while (shown.endsWith('\0'))
                shown.chop(1);
            shown.replace('\0', "\\0");
            std::fprintf(stderr, "service: %s\n", shown.constData());
            std::fflush(stderr);
        }
        // An OPEN from an offline client, with remote id 0, or one the model does not admit, gets
        // no reply at all.
        if (!m_online || packet.arg0 == 0 || !m_model.admitCommand())
            break;
        // With a delay fault set, each stream opens only after the delay, and only if the screen
        // is still on by then.
        if (const int delay = m_model.faults().delayAllMs; delay > 0) {
            after(delay, this, [this, packet] {
                if (!m_model.switchedOff())
                    openStream(packet);
            });
        } else {
            openStream(packet);
        }
        break;
    case adbcmd::OKAY:
        // An OKAY's arg1 is our local id; it lets the stream send its next WRTE.
        if (auto it = m_streams.find(packet.arg1); m_online && it != m_streams.end())
            it->second->okayReceived();
        break;
    case adbcmd::WRTE:
        if (auto it = m_streams.find(packet.arg1); m_online && it != m_streams.end()) {
            // Each WRTE is acknowledged before its bytes reach the stream. The OKAY carries our id
            // first and the client's id second.
            send(adbcmd::OKAY, packet.arg1, packet.arg0);
            it->second->input(packet.payload);
        }
        break;
    case adbcmd::CLSE:
        if (m_online)
            dropStream(packet.arg1);
        break;
    default: // STLS and anything else: this screen offers no TLS
        break;
    }
}

// Strips trailing NULs and picks a local id that is non-zero and not in use. Example:
// "shell,v2,pty:ls" gives options v2 and pty with command "ls".
void Connection::openStream(const AdbPacket &packet)
{
    QByteArray service = packet.payload;
    while (service.endsWith('\0'))
        service.chop(1);
    const QString text = QString::fromUtf8(service);
    const std::uint32_t remote = packet.arg0;
    while (m_nextId == 0 || m_streams.count(m_nextId))
        ++m_nextId;
    const std::uint32_t local = m_nextId++;

    Stream *stream = nullptr;
    if (text.startsWith(u"shell:") || text.startsWith(u"shell,")) {
        const qsizetype colon = text.indexOf(u':');
        const QStringList options = text.mid(6, colon < 0 ? -1 : colon - 6).split(u',', Qt::SkipEmptyParts);
        const QString command = colon < 0 ? QString() : text.mid(colon + 1);
        const bool v2 = text.startsWith(u"shell,") && options.contains(u"v2"_s);
        // Without a command the shell is interactive; a pty is the default then unless raw was asked for.
        const bool pty = options.contains(u"pty"_s) || (command.trimmed().isEmpty() && !options.contains(u"raw"_s));
        stream = new ShellStream(this, local, remote, v2, pty, command);
    } else if (text.startsWith(u"exec:")) {
        stream = new ShellStream(this, local, remote, false, false, text.mid(5));
    } else if ((text.startsWith(u"abb:") && m_model.hasFeature(u"abb"_s))
               || (text.startsWith(u"abb_exec:") && m_model.hasFeature(u"abb_exec"_s))) {
        // The words of a binder call, NUL-separated, with no shell between: "package\0install-write\0...".
        // abb frames its output as shell v2 does; abb_exec is raw, as exec: is.
        const bool framed = text.startsWith(u"abb:");
        // Example: "abb:package\0install-write\0x" becomes the words cmd, package, install-write,
        // x.
        QStringList words = text.mid(text.indexOf(u':') + 1).split(QChar(0));
        words.prepend(u"cmd"_s);
        stream = new ShellStream(this, local, remote, framed, std::move(words));
    } else if (text == u"sync:") {
        stream = new SyncStream(this, local, remote);
    } else {
        // An unknown service is refused with a CLSE whose local id is 0.
        send(adbcmd::CLSE, 0, remote); // a service this screen does not offer
        return;
    }
    // The stream is registered and the OKAY goes out before start(), so output from start() always
    // follows the OKAY.
    m_streams.emplace(local, stream);
    send(adbcmd::OKAY, local, remote);
    stream->start();
}

void Connection::streamFinished(Stream *stream)
{
    dropStream(stream->localId());
}

// Unknown ids are ignored. Deletion is deferred because this runs from inside the stream's own
// pump() or from packet handling.
void Connection::dropStream(std::uint32_t localId)
{
    const auto it = m_streams.find(localId);
    if (it == m_streams.end())
        return;
    Stream *stream = it->second;
    m_streams.erase(it);
    stream->detach();
    stream->deleteLater();
}

void Connection::dropAll()
{
    for (auto &[id, stream] : m_streams) {
        stream->detach();
        stream->deleteLater();
    }
    m_streams.clear();
}

// --- DeviceServer ------------------------------------------------------------------------------------------

DeviceServer::DeviceServer(ScreenModel &model, QObject *parent)
    : QObject(parent), m_model(model), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // LowDelayOption turns off Nagle's algorithm, so small adb packets are not held back.
            // Each Connection is parented to the server and deletes itself when its socket
            // disconnects.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            new Connection(socket, m_model, this);
        }
    });
}

bool DeviceServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server->listen(address, port))
        return true;
    *error = m_server->errorString();
    return false;
}

quint16 DeviceServer::port() const
{
    return m_server->serverPort();
}

QHostAddress DeviceServer::address() const
{
    return m_server->serverAddress();
}

} // namespace screensim
