#include "test_tls.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

namespace {

QSslCertificate load_certificate(const QString &path)
{
    const QList<QSslCertificate> list = QSslCertificate::fromPath(path, QSsl::Pem);
    return list.isEmpty() ? QSslCertificate() : list.first();
}

} // namespace

TestCertificates::TestCertificates()
{
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty()) {
        error_ = u"the openssl program is not installed"_s;
        return;
    }
    if (!dir_.isValid()) {
        error_ = u"no temporary folder"_s;
        return;
    }
    const QString d = dir_.path() + u'/';
    QFile extensions(d + u"ext.cnf"_s);
    if (!extensions.open(QIODevice::WriteOnly)) {
        error_ = u"cannot write ext.cnf"_s;
        return;
    }
    extensions.write("[loopback]\n"
                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                     "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                     "[other]\n"
                     "subjectAltName=DNS:wrong.invalid\n"
                     "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    extensions.close();

    const QStringList ec = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    const bool ok =
        run_openssl(QStringList{u"req"_s, u"-x509"_s} + ec
                    + QStringList{u"-keyout"_s, d + u"ca.key"_s, u"-out"_s, d + u"ca.crt"_s, u"-days"_s, u"2"_s,
                                  u"-subj"_s, u"/CN=Korvantis test CA"_s, u"-addext"_s,
                                  u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                                  u"keyUsage=critical,keyCertSign,cRLSign"_s})
        && run_openssl(QStringList{u"req"_s} + ec
                       + QStringList{u"-keyout"_s, d + u"server.key"_s, u"-out"_s, d + u"server.csr"_s, u"-subj"_s,
                                     u"/CN=127.0.0.1"_s})
        && run_openssl({u"x509"_s, u"-req"_s, u"-in"_s, d + u"server.csr"_s, u"-CA"_s, d + u"ca.crt"_s, u"-CAkey"_s,
                        d + u"ca.key"_s, u"-set_serial"_s, u"2"_s, u"-days"_s, u"2"_s, u"-extfile"_s,
                        d + u"ext.cnf"_s, u"-extensions"_s, u"loopback"_s, u"-out"_s, d + u"loopback.crt"_s})
        && run_openssl({u"req"_s, u"-new"_s, u"-key"_s, d + u"server.key"_s, u"-out"_s, d + u"other.csr"_s, u"-subj"_s,
                        u"/CN=wrong.invalid"_s})
        && run_openssl({u"x509"_s, u"-req"_s, u"-in"_s, d + u"other.csr"_s, u"-CA"_s, d + u"ca.crt"_s, u"-CAkey"_s,
                        d + u"ca.key"_s, u"-set_serial"_s, u"3"_s, u"-days"_s, u"2"_s, u"-extfile"_s,
                        d + u"ext.cnf"_s, u"-extensions"_s, u"other"_s, u"-out"_s, d + u"other.crt"_s});
    if (!ok)
        return;

    ca = load_certificate(d + u"ca.crt"_s);
    loopback = load_certificate(d + u"loopback.crt"_s);
    other_name = load_certificate(d + u"other.crt"_s);
    QFile key_file(d + u"server.key"_s);
    if (key_file.open(QIODevice::ReadOnly))
        key = QSslKey(&key_file, QSsl::Ec, QSsl::Pem);
    if (ca.isNull() || loopback.isNull() || other_name.isNull() || key.isNull())
        error_ = u"the generated certificates do not load"_s;
}

bool TestCertificates::run_openssl(const QStringList &args)
{
    QProcess openssl;
    openssl.start(u"openssl"_s, args);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        error_ = u"openssl %1 failed: %2"_s.arg(args.first(), QString::fromLocal8Bit(openssl.readAllStandardError()));
        return false;
    }
    return true;
}

LoopbackServer::LoopbackServer(Mode mode, const QSslCertificate &certificate, const QSslKey &key)
    : mode(mode), certificate_(certificate), key_(key)
{
}

bool LoopbackServer::start()
{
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
    const qsizetype index = requests.size();
    requests.append(QByteArray());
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
        if (mode == Mode::Answer && !was_complete && request.contains("\r\n\r\n"))
            socket->write(response_head); // and never the body it announces
    });
    socket->startServerEncryption();
}
