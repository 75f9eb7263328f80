#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>

namespace korvantis {

struct BeaconConfig
{
    QString host;      // collection host; empty: send nothing
    quint16 port = 443;
    QString page_url;  // sent as "u" and as the Referer
    QString site_id;   // sent as "si", the last parameter
    // Empty: the system's trusted roots. Otherwise the only roots trusted (tests use their own CA).
    QList<QSslCertificate> trusted_roots;
    int connect_timeout_ms = 5000; // connecting
    int wait_timeout_ms = 5000;    // each later wait: handshake, sending, first bytes of the response
};

// How one send ended. Only tests look at it; the product ignores it.
enum class BeaconOutcome {
    Disabled,        // no host configured: nothing sent, no socket opened
    ConnectFailed,   // name lookup, refusal, unreachable host or time limit while connecting
    HandshakeFailed, // secure handshake, certificate check or time limit
    SendFailed,      // the request could not be written in time
    NoResponse,      // nothing came back within the time limit, or the server closed
    ResponseBegun,   // the response began; closed at once, body unread
};

// Sends the beacon request once over HTTPS and closes the connection as soon as the response begins.
// Blocks the calling thread (waits are limited as configured); uses no event loop and keeps no cookie.
// Never throws, prints or logs.
BeaconOutcome send_beacon(const BeaconConfig &config);

// Runs `body` on a new detached thread and returns at once; an exception ends that thread quietly.
// Nothing ever waits for the thread, so the process can end while it is still blocked in a wait.
void run_detached(std::function<void()> body);

} // namespace korvantis
