#pragma once

// A look at one TCP port of the screen, for what adb's words cannot tell: `adb pair` says the same for a
// wrong code and a closed port, and `adb connect` to a pairing port only fails after its own 10 s. The
// look connects, sends a TLS 1.3 ClientHello (what a pairing client sends first) and waits for the first
// bytes back: a TLS record (handshake or alert) means a TLS server, which a pairing port is and a plain
// adbd port is not. The calling thread's event loop keeps running; never throws.

#include "bridge/pair_rules.h"

#include <QByteArray>
#include <QString>

namespace korvantis {

// Refused: nothing listens. NoAnswer: no connection within `timeout_ms` (or no route, or the host is
// unknown). Accepts: connected, but no TLS record came back within `timeout_ms` of sending the greeting.
// Tls: a TLS record came back.
PortState probe_port(const QString &host, quint16 port, int timeout_ms);

// The greeting that probe_port sends (a complete TLS 1.3 ClientHello record, x25519 key share).
QByteArray tls_client_hello();

} // namespace korvantis
