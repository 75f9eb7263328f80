#pragma once
// Shared by the tests that drive the real adb client against the simulator.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>

namespace screensim::testing {

// One adb run: its two streams and exit code.
struct Run {
    QByteArray out;
    QByteArray err;
    int rc = -1;
};

// A loopback port on which nothing listens, outside the adb server's emulator range (5555-5585).
inline quint16 freePort()
{
    for (;;) {
        QTcpServer s;
        if (!s.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 p = s.serverPort();
        if (p < 5555 || p > 5585)
            return p;
    }
}

} // namespace screensim::testing
