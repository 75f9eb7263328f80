// The simulated screen's sync protocol (STAT, LIST, RECV, SEND, ...), which lives inside the device's
// stream classes: driven through a whole connection over a socket that is only a pair of buffers, as a
// client that has connected and opened "sync:" and then sends the fuzz input as the stream's data.
#include "adbpacket.h"
#include "device.h"
#include "screenmodel.h"

#include "fuzz_support.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include <cstring>
#include <utility>

using namespace screensim;

namespace {

constexpr std::uint32_t kClientMax = 4096;
constexpr std::uint32_t kClientId = 7;

// A connected socket without a network: what is pushed is read, what is written is kept.
class BufferSocket : public QTcpSocket {
public:
    BufferSocket()
    {
        setSocketState(ConnectedState);
        setOpenMode(ReadWrite | Unbuffered);
    }
    void push(const QByteArray &bytes)
    {
        m_in.append(bytes);
        emit readyRead();
    }
    QByteArray takeWritten() { return std::exchange(m_out, {}); }
    qint64 bytesAvailable() const override { return m_in.size(); }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = qMin<qint64>(max, m_in.size());
        std::memcpy(data, m_in.constData(), size_t(n));
        m_in.remove(0, qsizetype(n));
        return n;
    }
    qint64 writeData(const char *data, qint64 n) override
    {
        m_out.append(data, qsizetype(n));
        return n;
    }

private:
    QByteArray m_in;
    QByteArray m_out;
};

ScreenConfig small_screen()
{
    ScreenConfig c;
    AppConfig app;
    app.package = QStringLiteral("com.example.videoplayer");
    app.label = QStringLiteral("视频");
    app.apkSize = 3000;
    app.splits = {QStringLiteral("config.xhdpi")};
    c.apps.append(app);
    return c;
}

QByteArray packet(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const QByteArray &payload = {})
{
    return encodeAdbPacket({command, arg0, arg1, payload});
}

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Client {
    AdbPacketReader reader{1024 * 1024 + 1};
    std::uint32_t deviceId = 0;
    bool closed = false;

    // Reads what the device sent, acknowledging every WRTE the way the real client does.
    void drain(const QPointer<BufferSocket> &socket)
    {
        for (int round = 0; round < 10000; ++round) {
            settle();
            if (!socket)
                return;
            const QByteArray out = socket->takeWritten();
            if (out.isEmpty())
                return;
            reader.feed(out);
            QByteArray answer;
            while (auto p = reader.next()) {
                FUZZ_CHECK(p->command != adbcmd::WRTE || p->payload.size() <= qsizetype(kClientMax));
                if (p->command == adbcmd::OKAY && p->arg1 == kClientId)
                    deviceId = p->arg0;
                else if (p->command == adbcmd::WRTE)
                    answer.append(packet(adbcmd::OKAY, kClientId, p->arg0));
                else if (p->command == adbcmd::CLSE)
                    closed = true;
            }
            // The device's own framing must always be sound.
            FUZZ_CHECK(!reader.failed());
            if (!answer.isEmpty() && socket->state() == QAbstractSocket::ConnectedState)
                socket->push(answer);
        }
        FUZZ_CHECK(!"the device kept talking");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_sim_sync";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    ScreenModel model(small_screen());
    // The connection owns the socket and deletes itself once the socket drops (its framing lost).
    QPointer<BufferSocket> socket = new BufferSocket;
    QPointer<Connection> connection = new Connection(socket, model, nullptr);
    Client client;
    const auto send = [&](const QByteArray &bytes) {
        if (!socket)
            return false;
        socket->push(bytes);
        client.drain(socket);
        return bool(socket);
    };
    send(packet(adbcmd::CNXN, kAdbVersion, kClientMax, QByteArrayLiteral("host::\0")));
    send(packet(adbcmd::OPEN, kClientId, 0, QByteArrayLiteral("sync:\0")));
    FUZZ_CHECK(client.deviceId != 0);

    const QByteArray input = fuzz::bytes_of(data, size);
    for (qsizetype at = 0; at < input.size() && !client.closed; at += kClientMax) {
        if (!send(packet(adbcmd::WRTE, kClientId, client.deviceId, input.mid(at, kClientMax))))
            break;
    }
    if (!client.closed)
        send(packet(adbcmd::CLSE, kClientId, client.deviceId));
    if (socket)
        socket->abort();
    settle();
    FUZZ_CHECK(!connection);
    return 0;
}
