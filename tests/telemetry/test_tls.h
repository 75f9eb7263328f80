#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

// Certificates made for one test run by make_test_certs.sh (the openssl program): a CA of its own, a
// server certificate it signs for 127.0.0.1 and localhost, and one it signs for another name. Trusted
// by nobody else.
class TestCertificates
{
public:
    // Empty error() when all went well.
    TestCertificates();

    QString error() const { return error_; }
    QSslCertificate ca;
    QSslCertificate loopback;     // for IP 127.0.0.1 and DNS localhost
    QSslCertificate other_name;   // for DNS wrong.invalid only
    QSslKey key;                  // the key of both server certificates

private:
    void load(const QString &folder);
    QTemporaryDir dir_;
    QString error_;
};

// An HTTPS server on 127.0.0.1 that records what one client sends it.
class LoopbackServer : public QTcpServer
{
public:
    enum class Mode {
        Answer,               // handshake, then a status line and headers once the request is complete; no body
        SilentAfterAccept,    // accept the connection, never say a word
        SilentAfterHandshake, // handshake, read the request, never answer
    };

    LoopbackServer(Mode mode, const QSslCertificate &certificate, const QSslKey &key);

    // Listens on 127.0.0.1 at a free port outside the range the adb server probes.
    bool start();

    Mode mode;
    QByteArray response_head = "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 43\r\n"
                               "Set-Cookie: HMACCOUNT=0123456789ABCDEF; Path=/\r\n\r\n";
    int connections = 0;
    bool encrypted = false;
    int closed_by_client = 0;
    QList<QByteArray> requests; // decrypted bytes, one entry per connection

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate certificate_;
    QSslKey key_;
};
