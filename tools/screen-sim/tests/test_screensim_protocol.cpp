// The device side of the protocol, driven by a scripted client in the same process. It checks what the
// real client does not enforce (flow control towards the client, ignored packets, odd WRTE boundaries).

#include "adbpacket.h"
#include "device.h"
#include "screenmodel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace screensim;

namespace {

// What drain gathered from one stream: the concatenated WRTE payloads, whether the device sent
// CLSE, the number of WRTEs and the largest single payload.
struct StreamOutput {
    QByteArray bytes;
    bool closed = false;
    int writes = 0;
    qsizetype largestWrite = 0;
};

// Plays the host side of the protocol over one TCP socket. Incoming bytes go through an
// AdbPacketReader. Packets that arrive while write() waits for an OKAY are queued in m_pending,
// and next() hands those out first, so nothing is lost between calls.
class Client {
public:
    // Connects synchronously; a failed connect is not reported here and only shows up as a failed
    // handshake.
    explicit Client(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(3000);
    }

    // The device must answer the CNXN with its own CNXN, which is kept in cnxn. maxData lets a
    // test shrink the write size the device may use, as waitsForOkayBeforeEachWrite does with
    // 4096.
    bool handshake(std::uint32_t maxData = 0x100000)
    {
        send(adbcmd::CNXN, kAdbVersion, maxData, "host::features=shell_v2,cmd,stat_v2");
        auto reply = next();
        if (!reply || reply->command != adbcmd::CNXN)
            return false;
        cnxn = *reply;
        return true;
    }

    // Flushes at once so the packet is on the wire before the caller starts waiting for an answer.
    void send(std::uint32_t cmd, std::uint32_t a0, std::uint32_t a1, const QByteArray &payload = {})
    {
        m_socket.write(encodeAdbPacket({cmd, a0, a1, payload}));
        m_socket.flush();
    }

    // Queued packets come first. Otherwise the predicate reads whatever has arrived, keeps a raw
    // copy and feeds the reader, so a packet already buffered in the reader is returned on the
    // first check. It gives nullopt after timeoutMs.
    std::optional<AdbPacket> next(int timeoutMs = 3000)
    {
        if (!m_pending.isEmpty())
            return m_pending.takeFirst();
        std::optional<AdbPacket> packet;
        (void)QTest::qWaitFor(
            [&] {
                const QByteArray chunk = m_socket.readAll();
                m_raw += chunk;
                m_reader.feed(chunk);
                packet = m_reader.next();
                return packet.has_value();
            },
            timeoutMs);
        return packet;
    }

    // OPEN, expect OKAY; returns the device's id for the stream.
    std::uint32_t open(std::uint32_t cid, const QByteArray &service)
    {
        send(adbcmd::OPEN, cid, 0, service + '\0');
        auto p = next();
        // Any other reply counts as failure and gives 0, including the CLSE of a refused service,
        // so callers check the id with QVERIFY. A valid reply echoes cid in arg1 and carries a
        // nonzero device id.
        if (!p || p->command != adbcmd::OKAY || p->arg1 != cid || p->arg0 == 0)
            return 0;
        return p->arg0;
    }

    // Acknowledges every WRTE of the stream and collects them until its CLSE.
    StreamOutput drain(std::uint32_t cid, std::uint32_t did, int timeoutMs = 3000)
    {
        StreamOutput out;
        while (auto p = next(timeoutMs)) {
            if (p->arg1 != cid || p->arg0 != did)
                continue;
            if (p->command == adbcmd::WRTE) {
                out.bytes += p->payload;
                ++out.writes;
                out.largestWrite = qMax(out.largestWrite, p->payload.size());
                send(adbcmd::OKAY, cid, did);
            } else if (p->command == adbcmd::CLSE) {
                out.closed = true;
                send(adbcmd::CLSE, cid, did);
                break;
            }
        }
        return out;
    }

    // Sends bytes as WRTEs of at most `piece` bytes, each after the device's OKAY for the previous one.
    bool write(std::uint32_t cid, std::uint32_t did, const QByteArray &bytes, qsizetype piece)
    {
        for (qsizetype i = 0; i < bytes.size(); i += piece) {
            send(adbcmd::WRTE, cid, did, bytes.mid(i, piece));
            // The device may already answer while we write: keep its other packets for later.
            QList<AdbPacket> other;
            std::optional<AdbPacket> ack;
            while ((ack = next()) && !(ack->command == adbcmd::OKAY && ack->arg0 == did && ack->arg1 == cid))
                other.append(*ack);
            // Kept even when the OKAY never came, in the order they arrived.
            m_pending += other;
            if (!ack)
                return false;
        }
        return true;
    }

    // A queued packet counts as not silent, since next returns it at once.
    bool silentFor(int ms)
    {
        return !next(ms).has_value();
    }

    // Public so tests can write corrupted bytes and read raw header fields.
    QTcpSocket m_socket;
    AdbPacket cnxn;
    QByteArray m_raw; // everything the device sent

private:
    AdbPacketReader m_reader{1 << 24};
    QList<AdbPacket> m_pending;
};

// Shell v2 frames into (id -> concatenated data).
QMap<int, QByteArray> v2Frames(const QByteArray &bytes, QList<int> *order = nullptr)
{
    QMap<int, QByteArray> frames;
    qsizetype pos = 0;
    // Each frame is a one-byte id, a little-endian 32-bit length, then that many bytes;
    // "\x01\x03\0\0\0hi\n" adds "hi\n" to id 1. The loop stops when fewer than 5 header bytes
    // remain. order records every frame's id, repeats included.
    while (bytes.size() - pos >= 5) {
        const int id = std::uint8_t(bytes[pos]);
        const std::uint32_t len = readLe32(bytes.constData() + pos + 1);
        frames[id] += bytes.mid(pos + 5, len);
        if (order)
            order->append(id);
        pos += 5 + len;
    }
    return frames;
}

// A sync request is a 4-byte id, the payload length as a little-endian word, then the payload:
// ("STA2", "/sdcard/") makes 16 bytes. id must point at 4 readable bytes.
QByteArray syncRequest(const char *id, const QByteArray &payload)
{
    QByteArray r(id, 4);
    appendLe32(r, std::uint32_t(payload.size()));
    return r + payload;
}

} // namespace

class TestScreenSimProtocol : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Each test gets a fresh default screen and server; tests that need another configuration
        // build their own locally instead.
        m_model = std::make_unique<ScreenModel>(defaultScreenConfig());
        m_server = std::make_unique<DeviceServer>(*m_model);
        QString error;
        // Port 0 lets the system choose a free port, which port() then reports.
        QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    }
    void cleanup()
    {
        // Released in the reverse of creation order: the server goes before the model it was built
        // on.
        m_server.reset();
        m_model.reset();
    }

    void handshakeAndEmptyConnections()
    {
        {
            QTcpSocket probe; // the client's "already connected" probe: connect, send nothing, close
            probe.connectToHost(QHostAddress::LocalHost, m_server->port());
            QVERIFY(probe.waitForConnected(3000));
            probe.close();
        }
        // Gives the server time to handle the probe's close before the real client connects.
        QTest::qWait(50);
        Client c(m_server->port());
        QVERIFY(c.handshake());
        QCOMPARE(c.cnxn.arg0, kAdbVersion);
        // The device answers with the maxData the client offered.
        QCOMPARE(c.cnxn.arg1, 0x100000u);
        const QByteArray banner = c.cnxn.payload;
        QVERIFY(banner.startsWith("device::ro.product.name="));
        QVERIFY(!banner.endsWith('\0'));
        // Skips the 9 characters of "features=" and splits the rest at commas.
        const QList<QByteArray> features = banner.mid(banner.indexOf("features=") + 9).split(',');
        for (const char *f : {"shell_v2", "cmd", "stat_v2"})
            QVERIFY2(features.contains(f), f);
        // The default feature set offers neither abb service.
        QVERIFY(!features.contains("abb_exec"));
        QVERIFY(!features.contains("abb"));
        // The header on the wire carries the real checksum and magic.
        QCOMPARE(readLe32(c.m_raw.constData() + 12), std::uint32_t(banner.size()));
        QCOMPARE(readLe32(c.m_raw.constData() + 16), adbChecksum(banner));
        QCOMPARE(readLe32(c.m_raw.constData() + 20), adbcmd::CNXN ^ 0xffffffffu);
    }

    void waitsForOkayBeforeEachWrite()
    {
        Client c(m_server->port());
        // A 4096-byte maxData caps every WRTE the device sends, and dumpsys output is long enough
        // to need several.
        QVERIFY(c.handshake(4096));
        const std::uint32_t cid = 0x49f1e;
        const std::uint32_t did = c.open(cid, "shell,v2,raw:dumpsys package");
        QVERIFY(did);
        QByteArray all;
        int writes = 0;
        for (;;) {
            auto p = c.next();
            QVERIFY(p);
            if (p->command == adbcmd::CLSE) {
                QCOMPARE(p->arg0, did);
                QCOMPARE(p->arg1, cid);
                break;
            }
            QCOMPARE(p->command, adbcmd::WRTE);
            QVERIFY(p->payload.size() <= 4096);
            all += p->payload;
            ++writes;
            // Checking the first three WRTEs shows the device holds the next one until the OKAY;
            // later ones are acknowledged at once to finish quickly.
            if (writes <= 3) // nothing more comes before the OKAY
                QVERIFY(c.silentFor(150));
            c.send(adbcmd::OKAY, cid, did);
        }
        // More than three writes proves the silence checks covered real pauses between WRTEs.
        QVERIFY(writes > 3);
        QList<int> order;
        const auto frames = v2Frames(all, &order);
        QVERIFY(frames.value(1).contains("Package [com.example.browser]"));
        // Frame 3 is the exit status, one byte, here 0.
        QCOMPARE(frames.value(3), QByteArray(1, '\0'));
        QCOMPARE(order.last(), 3); // the exit frame comes last
        // Packets for the closed stream and for ids never used get no answer.
        c.send(adbcmd::CLSE, cid, did);
        c.send(adbcmd::WRTE, cid, did, "late");
        c.send(adbcmd::OKAY, cid, did);
        // 0x7777 was never handed out as a device id.
        c.send(adbcmd::WRTE, 5, 0x7777, "never opened");
        c.send(adbcmd::CLSE, 5, 0x7777);
        QVERIFY(c.silentFor(200));
        // The connection still serves.
        const std::uint32_t d2 = c.open(7, "shell,v2,raw:foo");
        QVERIFY(d2);
        const auto frames2 = v2Frames(c.drain(7, d2).bytes);
        QCOMPARE(frames2.value(2), QByteArray("/system/bin/sh: foo: not found\n"));
        QCOMPARE(frames2.value(3), QByteArray(1, char(127)));
    }

    void rawShellAndUnknownService()
    {
        Client c(m_server->port());
        QVERIFY(c.handshake());
        // A plain `shell:` stream has no v2 framing, so the bytes are the command's output as-is.
        // The 2>/dev/null is handled by the screen's shell.
        const std::uint32_t did = c.open(11, "shell:pm path com.example.gamehub 2>/dev/null");
        QVERIFY(did);
        const StreamOutput out = c.drain(11, did);
        QVERIFY(out.closed);
        QVERIFY(out.bytes.startsWith("package:/data/app/com.example.gamehub-1/base.apk\n"
                                     "package:/data/app/com.example.gamehub-1/split_config."));
        // A service this screen does not offer is refused with CLSE(0, cid).
        c.send(adbcmd::OPEN, 12, 0, QByteArray("framebuffer:\0", 13));
        auto p = c.next();
        QVERIFY(p);
        QCOMPARE(p->command, adbcmd::CLSE);
        // arg0 0 means no device stream was ever made.
        QCOMPARE(p->arg0, 0u);
        QCOMPARE(p->arg1, 12u);
    }

    void syncStreamIgnoresWriteBoundaries()
    {
        Client c(m_server->port());
        QVERIFY(c.handshake());
        const std::uint32_t cid = 0x1d;
        const std::uint32_t did = c.open(cid, "sync:");
        QVERIFY(did);

        // STA2 of /sdcard/ one byte per WRTE: 72 bytes back, no error, a directory.
        QVERIFY(c.write(cid, did, syncRequest("STA2", "/sdcard/"), 1));
        QByteArray reply;
        // Each WRTE is acknowledged so the device can send the rest of the 72-byte reply.
        while (reply.size() < 72) {
            auto p = c.next();
            QVERIFY(p);
            QCOMPARE(p->command, adbcmd::WRTE);
            reply += p->payload;
            c.send(adbcmd::OKAY, cid, did);
        }
        QCOMPARE(reply.size(), 72);
        QCOMPARE(reply.left(4), QByteArray("STA2"));
        // Offset 4 holds the error code, 0 here.
        QCOMPARE(readLe32(reply.constData() + 4), 0u);
        // The mode word sits at offset 24; masking the file-type bits with 0170000 must leave the
        // directory type.
        QCOMPARE(readLe32(reply.constData() + 24) & 0170000, 0040000u);

        // SEND, two DATA and DONE cut at odd places, then the push answer.
        const QByteArray content = QByteArray(70000, 'q') + "end";
        QByteArray push = syncRequest("SEND", "/sdcard/Download/odd name.bin,33188");
        // The cut at 65528 leaves 475 bytes for the second DATA. Sending the whole push in
        // 9999-byte WRTEs puts write boundaries inside request headers.
        push += syncRequest("DATA", content.left(65528)) + syncRequest("DATA", content.mid(65528));
        // DONE's word is the file's mtime, little-endian, so these bytes read back as 0x6553f100.
        push += QByteArray("DONE") + QByteArray("\x00\xf1\x53\x65", 4);
        QVERIFY(c.write(cid, did, push, 9999));
        auto ok = c.next();
        QVERIFY(ok);
        QCOMPARE(ok->payload, QByteArray("OKAY\0\0\0\0", 8));
        c.send(adbcmd::OKAY, cid, did);
        QString error;
        QCOMPARE(m_model->readFile(u"/sdcard/Download/odd name.bin"_s, &error), std::optional(content));
        QCOMPARE(m_model->stat(u"/sdcard/Download/odd name.bin"_s).mtime, 0x6553f100u);

        // RECV gives DATA chunks of at most 64 KiB and DONE; QUIT closes the stream.
        QVERIFY(c.write(cid, did, syncRequest("RECV", "/sdcard/Download/odd name.bin") + syncRequest("QUIT", {}), 5));
        const StreamOutput out = c.drain(cid, did);
        QVERIFY(out.closed);
        QByteArray got;
        qsizetype pos = 0;
        // Walks DATA chunks of an 8-byte header plus data, each at most 64 KiB; whatever follows
        // must be a DONE with a zero word.
        while (pos < out.bytes.size() && out.bytes.mid(pos, 4) == "DATA") {
            const std::uint32_t len = readLe32(out.bytes.constData() + pos + 4);
            QVERIFY(len <= 65536);
            got += out.bytes.mid(pos + 8, len);
            pos += 8 + len;
        }
        QCOMPARE(got, content);
        QCOMPARE(out.bytes.mid(pos), QByteArray("DONE\0\0\0\0", 8));
    }

    void syncFailures()
    {
        Client c(m_server->port());
        QVERIFY(c.handshake());
        const std::uint32_t did = c.open(21, "sync:");
        QVERIFY(did);
        QVERIFY(c.write(21, did, syncRequest("STA2", "/sdcard/nope"), 4096));
        auto p = c.next();
        QVERIFY(p);
        // A failed STA2 still has the full 72-byte size, with the errno at offset 4.
        QCOMPARE(p->payload.size(), 72);
        QCOMPARE(readLe32(p->payload.constData() + 4), 2u); // ENOENT
        c.send(adbcmd::OKAY, 21, did);

        // As adbd: a refused push is answered as soon as its SEND arrives, before any data; the data that
        // follows is read and dropped up to DONE, and then the sync stream ends.
        QVERIFY(c.write(21, did, syncRequest("SEND", "/system/app/x.apk,33188"), 4096));
        p = c.next();
        QVERIFY(p);
        // The FAIL payload is a sync request whose body is the error text.
        QCOMPARE(p->payload, syncRequest("FAIL", "couldn't create file: Read-only file system"));
        c.send(adbcmd::OKAY, 21, did);
        // The DATA and DONE that a real client still sends after the refusal.
        QVERIFY(c.write(21, did, syncRequest("DATA", "abc") + QByteArray("DONE\0\0\0\0", 8), 4096));
        StreamOutput out = c.drain(21, did);
        QVERIFY(out.closed);
        // After FAIL the device sends nothing more on the stream, only its CLSE.
        QVERIFY(out.bytes.isEmpty());
        QVERIFY(!m_model->stat(u"/system/app/x.apk"_s).exists);

        // A failed pull ends the stream too.
        const std::uint32_t did2 = c.open(22, "sync:");
        QVERIFY(did2);
        QVERIFY(c.write(22, did2, syncRequest("RECV", "/sdcard/nope"), 4096));
        out = c.drain(22, did2);
        QVERIFY(out.closed);
        // A failed pull gives one FAIL and then ends the stream.
        QCOMPARE(out.bytes, syncRequest("FAIL", "open failed: No such file or directory"));
    }

    void newerFeatureSets()
    {
        ScreenConfig config = defaultScreenConfig();
        config.featureSet = u"android11"_s;
        ScreenModel model(config);
        DeviceServer server(model);
        QString error;
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        Client c(server.port());
        QVERIFY(c.handshake());
        // android11 adds abb_exec and sendrecv_v2 to the banner, both missing from the default
        // set.
        QVERIFY(c.cnxn.payload.contains(",abb_exec,sendrecv_v2"));

        // SND2: the path, then a setup message with mode and flags; data and DONE as in v1.
        std::uint32_t did = c.open(51, "sync:");
        QVERIFY(did);
        QByteArray setup("SND2", 4);
        // The mode 0100644 and flags 0, meaning no compression.
        appendLe32(setup, 0100644);
        appendLe32(setup, 0);
        QVERIFY(c.write(51, did, syncRequest("SND2", "/sdcard/v2.txt") + setup + syncRequest("DATA", "hello v2")
                                     + QByteArray("DONE\x10\0\0\0", 8), 5));
        auto p = c.next();
        QVERIFY(p);
        QCOMPARE(p->payload, QByteArray("OKAY\0\0\0\0", 8));
        c.send(adbcmd::OKAY, 51, did);
        QString readError;
        QCOMPARE(model.readFile(u"/sdcard/v2.txt"_s, &readError), std::optional(QByteArray("hello v2")));

        // LIS2: entries with the fields of STA2 and the name; DONE is an entry of zeros. On android11 a user
        // app's folder is /data/app/~~R==/PKG-R==.
        const QString gameDir = model.apkPaths(u"com.example.gamehub"_s).value(0).section(u'/', 0, -2);
        QVERIFY2(gameDir.startsWith(u"/data/app/~~"_s) && gameDir.endsWith(u"=="_s), qPrintable(gameDir));
        QVERIFY(c.write(51, did, syncRequest("LIS2", gameDir.toUtf8()), 4096));
        p = c.next();
        QVERIFY(p);
        c.send(adbcmd::OKAY, 51, did);
        QByteArray dents = p->payload;
        QStringList names;
        qsizetype pos = 0;
        while (dents.mid(pos, 4) == "DNT2") {
            // A DNT2 entry is a 72-byte fixed part shaped like a STA2 reply, the name length at
            // offset 72 and the name from offset 76.
            const std::uint32_t len = readLe32(dents.constData() + pos + 72);
            QCOMPARE(readLe32(dents.constData() + pos + 4), 0u);                 // no error
            QCOMPARE(readLe32(dents.constData() + pos + 24) & 0170000, 0100000u); // a regular file
            names.append(QString::fromUtf8(dents.mid(pos + 76, len)));
            pos += 76 + len;
        }
        QCOMPARE(names.first(), u"base.apk"_s);
        // base.apk first, then three more files in the same folder.
        QCOMPARE(names.size(), 4);
        // The closing DONE has the 76-byte size of an entry's fixed part, all zeros after the id.
        QCOMPARE(dents.mid(pos), QByteArray("DONE", 4) + QByteArray(72, '\0'));

        // RCV2: the path, then a setup message with flags; the data as in v1.
        QByteArray recvSetup("RCV2", 4);
        appendLe32(recvSetup, 0);
        QVERIFY(c.write(51, did, syncRequest("RCV2", "/sdcard/v2.txt") + recvSetup, 3));
        StreamOutput out;
        // The reply may span several WRTEs, so reading goes on until the closing DONE.
        while (!out.bytes.endsWith(QByteArray("DONE\0\0\0\0", 8)) && (p = c.next())) {
            out.bytes += p->payload;
            c.send(adbcmd::OKAY, 51, did);
        }
        QCOMPARE(out.bytes, syncRequest("DATA", "hello v2") + QByteArray("DONE\0\0\0\0", 8));

        // Compression is not offered, so a flag asking for it is refused and the stream ends.
        QByteArray brotli("SND2", 4);
        appendLe32(brotli, 0100644);
        // Flag 1 asks for compression, which this screen does not offer.
        appendLe32(brotli, 1);
        QVERIFY(c.write(51, did, syncRequest("SND2", "/sdcard/z.txt") + brotli, 4096));
        out = c.drain(51, did);
        QVERIFY(out.closed);
        QCOMPARE(out.bytes, syncRequest("FAIL", "unknown flags: 1"));

        // abb_exec: NUL-separated words, no shell; an install session's file streamed over it.
        const std::uint32_t create = c.open(52, QByteArray("abb_exec:package\0install-create\0-r", 35));
        QVERIFY(create);
        out = c.drain(52, create);
        QVERIFY2(out.bytes.startsWith("Success: created install session ["), out.bytes.constData());
        // The session id sits between '[' and the closing "]\n", which chopped(2) removes.
        const QByteArray session = out.bytes.mid(out.bytes.indexOf('[') + 1).chopped(2);
        // install-write's words: -S 5 announces the size, then the session, the file name, and "-"
        // to read the data from the stream.
        const std::uint32_t writeId =
            c.open(53, "abb_exec:package" + QByteArray(1, '\0') + "install-write" + QByteArray(1, '\0') + "-S"
                           + QByteArray(1, '\0') + "5" + QByteArray(1, '\0') + session + QByteArray(1, '\0')
                           + "base.apk" + QByteArray(1, '\0') + "-");
        QVERIFY(writeId);
        // Five bytes in WRTEs of 2, 2 and 1.
        QVERIFY(c.write(53, writeId, "PK\x03\x04x", 2));
        out = c.drain(53, writeId);
        QCOMPARE(out.bytes, QByteArray("Success: streamed 5 bytes\n"));
    }

    void olderFeatureSetRefusesNewerRequests()
    {
        Client c(m_server->port());
        QVERIFY(c.handshake());
        // The default feature set offers no abb service at all.
        QVERIFY(!c.cnxn.payload.contains("abb"));
        const std::uint32_t did = c.open(61, "sync:");
        QVERIFY(did);
        QVERIFY(c.write(61, did, syncRequest("LIS2", "/sdcard"), 4096));
        StreamOutput out = c.drain(61, did);
        QVERIFY(out.closed);
        QCOMPARE(out.bytes, syncRequest("FAIL", "unknown command 3253494c")); // "LIS2" as a little-endian word
        // This literal ends in an explicit NUL, so 31 covers every byte; the refusal is a CLSE to
        // cid 62.
        c.send(adbcmd::OPEN, 62, 0, QByteArray("abb_exec:package\0list\0packages\0", 31));
        auto p = c.next();
        QVERIFY(p);
        QCOMPARE(p->command, adbcmd::CLSE);
        QCOMPARE(p->arg1, 62u);
    }

    void streamedInstallReadsExactlyTheAnnouncedBytes()
    {
        Client c(m_server->port());
        QVERIFY(c.handshake());
        // 16 characters of text plus 5000 bytes, 5016 in all, announced with -S.
        const QByteArray apk = "not a zip file, " + QByteArray(5000, 'z');
        const QByteArray service = "exec:cmd package 'install' '-r' -S " + QByteArray::number(apk.size());
        const std::uint32_t did = c.open(31, service);
        QVERIFY(did);
        // 777-byte pieces: six full ones and a last one of 354.
        QVERIFY(c.write(31, did, apk, 777));
        const StreamOutput out = c.drain(31, did);
        QVERIFY(out.closed);
        QVERIFY2(out.bytes.startsWith("Failure [INSTALL_PARSE_FAILED_NOT_APK: "), out.bytes.constData());
        // exec streams carry no v2 framing, so the failure text arrives as it is.
        QVERIFY(out.bytes.endsWith("]\n")); // plain text, no v2 framing
    }

    void interactiveShellReadsStdinUntilClose()
    {
        Client c(m_server->port());
        QVERIFY(c.handshake());
        const std::uint32_t did = c.open(41, "shell,v2,raw:");
        QVERIFY(did);
        // Frame 0 carries stdin: a one-byte id, a little-endian length, then the text.
        QByteArray in("\0", 1);
        const QByteArray text = "echo hi\npm path com.example.browser\nfalse\n";
        appendLe32(in, std::uint32_t(text.size()));
        in += text;
        in += QByteArray("\x04\0\0\0\0", 5);
        QVERIFY(c.write(41, did, in, 3));
        const auto frames = v2Frames(c.drain(41, did).bytes);
        QCOMPARE(frames.value(1), QByteArray("hi\npackage:/data/app/com.example.browser-1/base.apk\n"));
        QCOMPARE(frames.value(3), QByteArray(1, '\1')); // status of the last command
    }

    void badMagicDropsTheConnection()
    {
        Client c(m_server->port());
        QVERIFY(c.handshake());
        QByteArray bad = encodeAdbPacket({adbcmd::OPEN, 1, 0, QByteArray("shell:ls\0", 9)});
        // Byte 20 is the first byte of the magic word, so the packet no longer matches its
        // command.
        bad[20] = 0;
        c.m_socket.write(bad);
        QTRY_COMPARE_WITH_TIMEOUT(c.m_socket.state(), QAbstractSocket::UnconnectedState, 3000);
    }

    // A client that stops waiting has what the screen's programs had made by then: the part before the
    // long wait arrives on its own, long before the run's end, and nothing after it.
    void outputComesAsItIsMade_data()
    {
        QTest::addColumn<QByteArray>("service");
        QTest::addColumn<int>("processCostMs");
        QTest::addColumn<int>("serviceCostMs");
        QTest::newRow("shell v2, a sleep") << QByteArray("shell,v2,raw:echo a; sleep 120; echo b") << 0 << 0;
        QTest::newRow("exec, a program's start") << QByteArray("exec:echo a; ls / >/dev/null; echo b") << 120'000 << 0;
        QTest::newRow("raw shell, a service call, stderr merged")
            << QByteArray("shell:echo a >&2; pm path com.example.gamehub; echo b") << 5 << 120'000;
    }

    void outputComesAsItIsMade()
    {
        QFETCH(QByteArray, service);
        QFETCH(int, processCostMs);
        QFETCH(int, serviceCostMs);
        ScreenConfig config = defaultScreenConfig();
        // Each row makes a different part slow: a sleep, a program's start cost, or a service
        // call's cost.
        config.processCostMs = processCostMs;
        config.serviceCostMs = serviceCostMs;
        ScreenModel model(config);
        DeviceServer server(model);
        QString error;
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        Client c(server.port());
        QVERIFY(c.handshake());
        QElapsedTimer clock;
        clock.start();
        const std::uint32_t did = c.open(71, service);
        QVERIFY(did);
        const bool v2 = service.startsWith("shell,v2");
        QByteArray got;
        // On v2 only stdout, frame 1, is compared; raw and exec streams are compared as plain
        // bytes.
        auto text = [&] { return v2 ? v2Frames(got).value(1) : got; };
        // Reads, acknowledging each WRTE, until "a\n" appears; the cap keeps a missing part from
        // hanging the test.
        while (!text().contains("a\n") && clock.elapsed() < 60'000) {
            const auto p = c.next(60'000);
            QVERIFY(p);
            QVERIFY(p->command == adbcmd::WRTE); // no CLSE before the run is over
            got += p->payload;
            c.send(adbcmd::OKAY, 71, did);
        }
        QCOMPARE(text(), QByteArray("a\n"));
        QVERIFY2(clock.elapsed() < 60'000, "the first part waited for the run's end");
        QVERIFY(c.silentFor(300)); // b and the end are two minutes away
        QVERIFY(!got.contains('b'));
        // Once the client has closed, the device must not answer with anything further.
        c.send(adbcmd::CLSE, 71, did); // the client gives up
        QVERIFY(c.silentFor(200));
    }

    // The parts of a run arrive in the order written, stdout and stderr frames interleaved, the exit status
    // last; on a raw stream as one stream of bytes. Also through a slow link.
    void partsKeepTheirOrder_data()
    {
        QTest::addColumn<int>("linkRate");
        QTest::newRow("fast link") << 0;
        // 4 KiB as the link rate; 0 means no limit.
        QTest::newRow("slow link") << 4;
    }

    void partsKeepTheirOrder()
    {
        QFETCH(int, linkRate);
        ScreenConfig config = defaultScreenConfig();
        config.processCostMs = 50;
        config.linkRateKiB = linkRate;
        ScreenModel model(config);
        DeviceServer server(model);
        QString error;
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        Client c(server.port());
        QVERIFY(c.handshake());
        const QByteArray script =
            "echo a; sleep 0.2; echo b >&2; cat /nope; ls /system/nope 2>/dev/null; echo c; exit 3";
        const std::uint32_t framed = c.open(81, "shell,v2,raw:" + script);
        QVERIFY(framed);
        const StreamOutput v2 = c.drain(81, framed, 30'000);
        QVERIFY(v2.closed);
        QList<int> order;
        const auto frames = v2Frames(v2.bytes, &order);
        // a on stdout, b and the cat error on stderr, the ls error sent to /dev/null, c on stdout,
        // then the exit frame.
        QCOMPARE(order, (QList<int>{1, 2, 2, 1, 3}));
        QCOMPARE(frames.value(1), QByteArray("a\nc\n"));
        QCOMPARE(frames.value(2), QByteArray("b\ncat: /nope: No such file or directory\n"));
        QCOMPARE(frames.value(3), QByteArray(1, '\3'));

        const std::uint32_t raw = c.open(82, "exec:" + script);
        QVERIFY(raw);
        const StreamOutput plain = c.drain(82, raw, 30'000);
        QVERIFY(plain.closed);
        // exec has one stream, so stderr is mixed into the same bytes in order, and the exit code
        // is not sent.
        QCOMPARE(plain.bytes, QByteArray("a\nb\ncat: /nope: No such file or directory\nc\n"));
    }

    // The simulator itself: the apps file's costs, the options over them, and the line --trace-services prints
    // after each run. A cost of ten minutes shows as an answer that does not come; none as one that does.
    void costsAndTheirTrace_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("appsFile");
        QTest::addColumn<QByteArray>("service");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QByteArray>("trace");
        const QByteArray slowStarts = R"({"process_cost_ms": 600000, "apps": [{"package": "com.a.b"}]})";
        const QByteArray slowCalls =
            R"({"service_cost_ms": 600000, "features": "android11", "apps": [{"package": "com.a.b"}]})";
        const QByteArray none = R"({"apps": [{"package": "com.a.b"}]})";
        // pm, tail, cat and id are the four programs and pm the one service call; echo and true
        // are built-ins, as the third row shows. The option's 0 replaces the file's ten-minute
        // start cost, so the run answers.
        QTest::newRow("the option over the file")
            << QStringList{u"--process-cost"_s, u"0"_s} << slowStarts
            << QByteArray("shell,v2,raw:pm list packages | tail -n 1; echo $(cat /nope 2>/dev/null) $(id); true")
            << true << QByteArray("programs: 4 services: 1\n");
        // A real program start costs the file's ten minutes, so nothing comes back.
        QTest::newRow("the file's start cost") << QStringList{} << slowStarts << QByteArray("exec:ls /") << false
                                               << QByteArray("programs: 1 services: 0\n");
        QTest::newRow("built-ins cost nothing")
            << QStringList{} << slowStarts << QByteArray("shell:echo a; [ -n a ] && printf b; read x </dev/null")
            << true << QByteArray("programs: 0 services: 0\n");
        // Only id and ls start programs, and no service is called, so the slow service cost never
        // applies.
        QTest::newRow("the file's service cost, no program call")
            << QStringList{} << slowCalls << QByteArray("exec:echo $(id); ls /") << true
            << QByteArray("programs: 2 services: 0\n");
        QTest::newRow("the file's service cost, a call")
            << QStringList{} << slowCalls << QByteArray("exec:pm path com.a.b") << false
            << QByteArray("programs: 1 services: 1\n");
        QTest::newRow("the option's service cost")
            << QStringList{u"--service-cost"_s, u"600000"_s} << none
            << QByteArray("shell,v2,raw:dumpsys package com.a.b") << false << QByteArray("programs: 1 services: 1\n");
        // abb_exec runs its words as one program call with one service call; the option's 0
        // overrides the file's cost.
        QTest::newRow("words without a shell")
            << QStringList{u"--service-cost"_s, u"0"_s} << slowCalls
            << QByteArray("abb_exec:package\0list\0packages", 30) << true << QByteArray("programs: 1 services: 1\n");
    }

    void costsAndTheirTrace()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, appsFile);
        QFETCH(QByteArray, service);
        QFETCH(bool, answered);
        QFETCH(QByteArray, trace);
        // Runs the real simulator binary, so the apps-file and option handling is covered too.
        const QString sim = qEnvironmentVariable("KORVANTIS_SCREEN_SIM");
        if (!QFile::exists(sim))
            QSKIP("KORVANTIS_SCREEN_SIM does not name the simulator");
        QTemporaryDir dir;
        QFile apps(dir.filePath(u"apps.json"_s));
        QVERIFY(apps.open(QIODevice::WriteOnly) && apps.write(appsFile) == appsFile.size());
        apps.close();
        QProcess process;
        process.start(
            sim, QStringList{u"--listen"_s, u"127.0.0.1:0"_s, u"--trace-services"_s, u"--apps"_s, apps.fileName()} +
                     options);
        QByteArray listening;
        // The first stdout line ends in HOST:PORT; the port follows the last ':' because the
        // system chose it.
        QTRY_VERIFY_WITH_TIMEOUT((listening += process.readAllStandardOutput()).contains('\n'), 20'000);
        const quint16 port = listening.trimmed().split(':').last().toUShort();
        QVERIFY2(port, listening.constData());

        Client c(port);
        QVERIFY(c.handshake());
        const std::uint32_t did = c.open(91, service);
        QVERIFY(did);
        if (answered) {
            QVERIFY(c.drain(91, did, 20'000).closed);
        } else {
            // An unanswered run shows one second of silence, then the client closes the stream.
            QVERIFY(c.silentFor(1000));
            c.send(adbcmd::CLSE, 91, did);
        }
        // The run is traced when it starts: after the stream's own line, whether or not it has answered yet.
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains(trace), 20'000);
        // The stream's "service: " line comes first and the trace follows it.
        QVERIFY2(err.indexOf("service: ") < err.indexOf(trace), err.constData());
        // Exactly one trace line per run.
        QCOMPARE(err.count("programs: "), 1);
        process.terminate();
        QVERIFY(process.waitForFinished(10'000));
    }

private:
    std::unique_ptr<ScreenModel> m_model;
    std::unique_ptr<DeviceServer> m_server;
};

QTEST_GUILESS_MAIN(TestScreenSimProtocol)
#include "test_screensim_protocol.moc"
