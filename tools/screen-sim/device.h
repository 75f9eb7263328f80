#pragma once
// The device side of ADB over TCP: accepts connections, answers the handshake, and runs one stream
// object per OPEN (shell, exec, sync). Single-threaded and event-driven: every connection and stream
// lives on the thread of the event loop, and all of them share one ScreenModel.
//
// Flow control: towards the client, each stream keeps at most one WRTE in flight and sends the next
// only after the client's OKAY; every WRTE from the client is acknowledged at once. Packets for
// unknown or closed stream ids are ignored without an answer. With a link rate (ScreenModel::linkRateKiB)
// every packet towards the client leaves only once a link of that speed would have carried it and all before
// it, one queue per connection.

#include "adbpacket.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <map>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace screensim {

class ScreenModel;
class Connection;

// Base of all streams: the bookkeeping of ids, output with flow control, and closing.
class Stream : public QObject {
    Q_OBJECT
public:
    Stream(Connection *connection, std::uint32_t localId, std::uint32_t remoteId);

    std::uint32_t localId() const { return m_localId; }
    // Called by the connection.
    virtual void start() {}
    virtual void input(const QByteArray &bytes) = 0;
    void okayReceived();
    void detach() { m_dead = true; } // the stream is gone from the connection; drop everything

protected:
    void write(const QByteArray &bytes);
    void finish(); // CLSE once all output has been acknowledged
    void cutConnection(); // drop the whole connection at once, as a failing network does
    void cutWhenSent();   // drop it once the output so far has been acknowledged
    bool dead() const { return m_dead; }
    ScreenModel &model() const;

private:
    void pump();

    Connection *m_connection;
    std::uint32_t m_localId;
    std::uint32_t m_remoteId;
    QByteArray m_out;
    qsizetype m_outPos = 0;
    bool m_awaitingOkay = false;
    bool m_finishing = false;
    bool m_dead = false;
    bool m_cutWhenSent = false;
};

class Connection : public QObject {
    Q_OBJECT
public:
    Connection(QTcpSocket *socket, ScreenModel &model, QObject *parent);

    ScreenModel &model() const { return m_model; }
    std::uint32_t maxPayload() const { return m_maxPayload; }
    // The largest WRTE a stream should send: maxPayload, or less on a slow link so that bytes flow evenly.
    std::uint32_t chunkSize() const;
    void send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const QByteArray &payload = {});
    void streamFinished(Stream *stream); // after the stream's CLSE went out
    void cut();

private:
    void readPackets();
    void handle(const AdbPacket &packet);
    void openStream(const AdbPacket &packet);
    void dropStream(std::uint32_t localId);
    void dropAll();
    void flushLink();

    QTcpSocket *m_socket;
    ScreenModel &m_model;
    AdbPacketReader m_reader;
    bool m_online = false; // after the CNXN exchange
    std::uint32_t m_maxPayload = 4096;
    std::uint32_t m_nextId = 1;
    std::map<std::uint32_t, Stream *> m_streams;
    // With a link rate, packets wait here until the link would have carried them (see linkRateKiB).
    struct Queued {
        qint64 dueNs;
        QByteArray bytes;
    };
    QList<Queued> m_linkQueue;
    qint64 m_linkFreeNs = 0;
    QElapsedTimer m_clock;
    QTimer *m_linkTimer = nullptr;
};

// Every stream a client asks for (each OPEN as it arrives, answered or not) is then written to stderr as
// "service: NAME" (NULs shown as \0), and every sync request as "sync: ID PATH", to see what a client asks for.
// Each line is flushed at once.
void setServiceTrace(bool on);

class DeviceServer : public QObject {
    Q_OBJECT
public:
    DeviceServer(ScreenModel &model, QObject *parent = nullptr);
    // False with *error set if the address cannot be bound.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;
    QHostAddress address() const;

private:
    ScreenModel &m_model;
    QTcpServer *m_server;
};

} // namespace screensim
