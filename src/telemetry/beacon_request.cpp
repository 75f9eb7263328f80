/*
 * Builds the usage beacon's single HTTP request: beacon_rnd stamps it with the clock plus a random
 * draw, beacon_target puts that stamp, the page address and the site identifier into the query,
 * and beacon_request wraps the target in the request line and headers.
 */
#include "telemetry/beacon_request.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace korvantis {

int beacon_draw()
{
    // The upper bound of bounded() is exclusive.
    return QRandomGenerator::global()->bounded(1000, 10000);
}

qint64 beacon_rnd()
{
    return QDateTime::currentMSecsSinceEpoch() + beacon_draw();
}

QByteArray beacon_target(const QString &page_url, qint64 rnd, const QString &site_id)
{
    QByteArray target = "/hm.gif?cc=1&ck=1&cl=24-bit&ds=1920x1080&vl=1024x768&ep=&et=0&r=&u=";
    target += page_url.toUtf8();
    target += "&rnd=";
    target += QByteArray::number(rnd);
    target += "&si=";
    target += site_id.toUtf8();
    return target;
}

QByteArray beacon_request(const QString &host, quint16 port, const QByteArray &target, const QString &page_url)
{
    // A host holding a colon is taken as an IPv6 literal and bracketed, so ::1 gives "[::1]" and,
    // on port 8443, "[::1]:8443".
    QByteArray authority = host.contains(u':') ? '[' + host.toUtf8() + ']' : host.toUtf8();
    if (port != 443)
        authority += ':' + QByteArray::number(port);
    QByteArray request = "GET " + target + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    request += "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36\r\n";
    request += "Referer: " + page_url.toUtf8() + "\r\n";
    request += "\r\n";
    return request;
}

} // namespace korvantis
