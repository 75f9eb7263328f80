/*
 * Builds the certificates a TLS test needs and runs a loopback HTTPS server that records what
 * clients send it. TestCertificates either reads a prepared folder or runs the certificate script
 * into its own temporary folder. In both cases load() then reads the CA, the two server
 * certificates and the shared key, and any failure leaves a non-empty error text. A LoopbackServer
 * is given one certificate and that key. Each accepted connection gets its own slot in requests,
 * and its readyRead handler appends decrypted bytes to that slot.
 */
#include "test_tls.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns the first certificate in the PEM file, or a null certificate when the file is missing or
// holds none; load() checks for that with isNull().
QSslCertificate load_certificate(const QString &path)
{
    const QList<QSslCertificate> list = QSslCertificate::fromPath(path, QSsl::Pem);
    return list.isEmpty() ? QSslCertificate() : list.first();
}

} // namespace

TestCertificates::TestCertificates()
{
#if defined(KORVANTIS_TEST_CERTS_DIR)
    // Made on the build machine: a Windows test under Wine cannot run the Linux openssl program.
    load(QStringLiteral(KORVANTIS_TEST_CERTS_DIR) + u'/');
#else
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty()) {
        error_ = u"the openssl program is not installed"_s;
        return;
    }
    if (!dir_.isValid()) {
        error_ = u"no temporary folder"_s;
        return;
    }
    QProcess script;
    script.start(u"sh"_s, {QStringLiteral(KORVANTIS_MAKE_TEST_CERTS), dir_.path()});
    // Waits at most 60 seconds. A timeout, a crash or a non-zero exit all count as failure, and
    // the script's stderr goes into the error text.
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        error_ = u"making the certificates failed: %1"_s.arg(QString::fromLocal8Bit(script.readAllStandardError()));
        return;
    }
    load(dir_.path() + u'/');
#endif
}

void TestCertificates::load(const QString &d)
{
    ca = load_certificate(d + u"ca.crt"_s);
    loopback = load_certificate(d + u"loopback.crt"_s);
    other_name = load_certificate(d + u"other.crt"_s);
    QFile key_file(d + u"server.key"_s);
    if (key_file.open(QIODevice::ReadOnly))
        key = QSslKey(&key_file, QSsl::Rsa, QSsl::Pem);
    // One error text covers any of the four items; the members that did load stay set.
    if (ca.isNull() || loopback.isNull() || other_name.isNull() || key.isNull())
        error_ = u"the certificates in %1 do not load"_s.arg(d);
}

LoopbackServer::LoopbackServer(Mode mode, const QSslCertificate &certificate, const QSslKey &key)
    : mode(mode), certificate_(certificate), key_(key)
{
}

bool LoopbackServer::start()
{
    // Port 0 lets the system choose. A port inside 5555..5585 is closed and the listen is retried,
    // up to 20 times. False means either listen failed or every attempt landed in that range.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!listen(QHostAddress::LocalHost, 0))
            return false;
        if (serverPort() < 5555 || serverPort() > 5585)
            return true;
        close();
    }
    return false;
}

void LoopbackServer::incomingConnection(qintptr descriptor)
{
    ++connections;
    // The slot index is fixed here, so the readyRead lambda writes into this connection's entry
    // even after later connections append theirs.
    const qsizetype index = requests.size();
    requests.append(QByteArray());
    // Here the socket stays plain TCP, with no handshake and no reader, so its requests entry
    // stays empty.
    if (mode == Mode::SilentAfterAccept) {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed_by_client; });
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(socket, &QSslSocket::encrypted, this, [this] { encrypted = true; });
    connect(socket, &QSslSocket::disconnected, this, [this] { ++closed_by_client; });
    connect(socket, &QSslSocket::readyRead, this, [this, socket, index] {
        QByteArray &request = requests[index];
        const bool was_complete = request.contains("\r\n\r\n");
        request += socket->readAll();
        // The head is sent once, on the read that first completes the blank line ending the
        // headers; later reads on that connection only append.
        if (mode == Mode::Answer && !was_complete && request.contains("\r\n\r\n"))
            socket->write(response_head); // and never the body it announces
    });
    socket->startServerEncryption();
}
