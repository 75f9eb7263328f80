/*
 * Sends the beacon over one blocking TLS socket and starts work on detached threads. send_beacon
 * builds the request, then connects, handshakes, writes and waits for the first response bytes in
 * that order, leaving at the first step that fails with that step's BeaconOutcome; run_detached
 * swallows anything the body throws.
 */
#include "telemetry/beacon_sender.h"

#include "telemetry/beacon_request.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <thread>

namespace korvantis {

BeaconOutcome send_beacon(const BeaconConfig &config)
{
    if (config.host.isEmpty())
        return BeaconOutcome::Disabled;
    const QByteArray target = beacon_target(config.page_url, beacon_rnd(), config.site_id);
    const QByteArray request = beacon_request(config.host, config.port, target, config.page_url);

    // A blocking socket owned by this thread alone: no event loop, no cookie jar, no extra headers.
    QSslSocket socket;
    if (!config.trusted_roots.isEmpty()) {
        // sslConfiguration() returns a value, so the roots are set on that copy and the whole
        // configuration is set back before connecting.
        QSslConfiguration tls = socket.sslConfiguration();
        tls.setCaCertificates(config.trusted_roots);
        socket.setSslConfiguration(tls);
    }
    socket.connectToHostEncrypted(config.host, config.port);
    if (!socket.waitForConnected(config.connect_timeout_ms))
        return BeaconOutcome::ConnectFailed;
    if (!socket.waitForEncrypted(config.wait_timeout_ms)) {
        socket.abort();
        return BeaconOutcome::HandshakeFailed;
    }
    if (socket.write(request) != request.size()) {
        socket.abort();
        return BeaconOutcome::SendFailed;
    }
    // write() only queues the bytes; this loop waits until none remain queued, and each wait gets
    // its own limit.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(config.wait_timeout_ms)) {
            socket.abort();
            return BeaconOutcome::SendFailed;
        }
    }
    // Bytes already buffered count as a begun response without another wait.
    const bool begun = socket.bytesAvailable() > 0 || socket.waitForReadyRead(config.wait_timeout_ms);
    socket.abort();
    return begun ? BeaconOutcome::ResponseBegun : BeaconOutcome::NoResponse;
}

void run_detached(std::function<void()> body)
{
    try {
        std::thread([body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // Every failure ends the thread silently.
            }
        }).detach();
    } catch (...) {
        // No thread, no beacon: nothing else depends on it.
    }
}

} // namespace korvantis
