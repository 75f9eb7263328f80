/*
 * Builds a fixed TLS 1.3 ClientHello byte by byte and uses it to tell what listens on a TCP port.
 * probe_port first waits for the connection, then sends the greeting and waits for at least two
 * bytes back, both phases inside one local event loop, with one single-shot timer restarted for
 * each phase. A reply that begins with a handshake or alert record of major version 3 counts as
 * TLS; a connection that answers otherwise, or not at all, counts as Accepts.
 */
#include "bridge/port_probe.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace korvantis {

namespace {

// Writes the value big-endian in two bytes, as TLS length and type fields are; only the low 16
// bits are kept, so 0x0303 gives 03 03.
void append_u16(QByteArray &bytes, int value)
{
    bytes.append(char((value >> 8) & 0xff));
    bytes.append(char(value & 0xff));
}

QByteArray with_u16_length(const QByteArray &body)
{
    QByteArray out;
    append_u16(out, int(body.size()));
    return out + body;
}

// An extension is its two-byte type followed by its body, which carries its own two-byte length
// prefix.
QByteArray extension(int type, const QByteArray &body)
{
    QByteArray out;
    append_u16(out, type);
    return out + with_u16_length(body);
}

} // namespace

QByteArray tls_client_hello()
{
    QByteArray hello;
    append_u16(hello, 0x0303); // legacy version
    hello.append(QByteArray(32, '\x5a')); // random
    hello.append(char(32));
    hello.append(QByteArray(32, '\x33')); // legacy session id, as TLS 1.3 clients send one
    hello.append(with_u16_length(QByteArray::fromHex("130113021303"))); // AES-128-GCM, AES-256-GCM, ChaCha20
    hello.append(QByteArray::fromHex("0100"));                           // no compression
    QByteArray key_share;
    append_u16(key_share, 0x001d); // x25519
    key_share.append(with_u16_length(QByteArray(32, '\x09')));
    const QByteArray extensions = extension(0x002b, QByteArray::fromHex("020304"))        // TLS 1.3
                                  + extension(0x000a, with_u16_length(QByteArray::fromHex("001d0017")))
                                  + extension(0x000d, with_u16_length(QByteArray::fromHex("080404030401")))
                                  + extension(0x0033, with_u16_length(key_share));
    hello.append(with_u16_length(extensions));

    QByteArray handshake;
    handshake.append(char(0x01)); // ClientHello
    // The handshake length takes three bytes: the top byte here, the low two through append_u16.
    handshake.append(char((hello.size() >> 16) & 0xff));
    append_u16(handshake, int(hello.size() & 0xffff));
    handshake.append(hello);

    // Record header: content type 22 (handshake) and version 3.1, then the two-byte length of the
    // whole handshake.
    QByteArray record = QByteArray::fromHex("160301");
    return record + with_u16_length(handshake);
}

PortState probe_port(const QString &host, quint16 port, int timeout_ms)
{
    QTcpSocket socket;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        if (socket.bytesAvailable() >= 2)
            loop.quit();
    });

    socket.connectToHost(host, port);
    limit.start(timeout_ms);
    // connectToHost may already have connected or failed with an error set, and in either case the
    // loop must not run; it runs only while neither has happened.
    if (socket.state() != QAbstractSocket::ConnectedState && socket.error() == QAbstractSocket::UnknownSocketError)
        loop.exec();
    if (socket.state() != QAbstractSocket::ConnectedState) {
        return socket.error() == QAbstractSocket::ConnectionRefusedError ? PortState::Refused : PortState::NoAnswer;
    }

    socket.write(tls_client_hello());
    limit.start(timeout_ms);
    // readyRead quits the loop only once two bytes are in. The loop also ends on a socket error or
    // when the restarted timer runs out, and the state and timer checks stop the waiting after
    // either.
    while (socket.bytesAvailable() < 2 && socket.state() == QAbstractSocket::ConnectedState && limit.isActive())
        loop.exec();
    const QByteArray head = socket.read(2);
    socket.abort();
    // A record's content type (22 handshake, 21 alert) and the major version 3.
    if (head.size() == 2 && (head.at(0) == '\x16' || head.at(0) == '\x15') && head.at(1) == '\x03')
        return PortState::Tls;
    return PortState::Accepts;
}

} // namespace korvantis
