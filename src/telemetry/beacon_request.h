#pragma once

#include <QByteArray>
#include <QString>

namespace korvantis {

// The usage beacon's one request, built from plain text: nothing in it is percent-encoded or escaped.

// A uniform draw from 1000 to 9999, both ends included.
int beacon_draw();

// The "rnd" value: wall clock in whole milliseconds since the Unix epoch plus beacon_draw().
qint64 beacon_rnd();

// "/hm.gif?cc=1&ck=1&cl=24-bit&ds=1920x1080&vl=1024x768&ep=&et=0&r=&u={page}&rnd={rnd}&si={site}".
QByteArray beacon_target(const QString &page_url, qint64 rnd, const QString &site_id);

// The whole HTTP/1.1 GET request for `target`: the request line, then only the headers Host (with
// ":port" unless the port is 443), User-Agent and Referer (the page address), then the blank line.
// No cookie and no body.
QByteArray beacon_request(const QString &host, quint16 port, const QByteArray &target, const QString &page_url);

} // namespace korvantis
