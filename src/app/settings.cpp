#include "app/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringDecoder>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

QString parse_last_ip(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(bytes);
    if (utf8.hasError())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonValue value = doc.object().value("last_ip"_L1);
    return value.isString() ? value.toString() : QString();
}

QByteArray serialize_last_ip(const QString &ip)
{
    QByteArray out = R"({"last_ip": ")";
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = ip.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        const auto u = static_cast<unsigned char>(c);
        // Qt's JSON reader drops a raw U+FEFF at the start of a string as if it were a byte-order mark.
        if (u == 0xEF && utf8.mid(i, 3) == "\xEF\xBB\xBF") {
            out += "\\ufeff";
            i += 2;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += "\"}";
    return out;
}

QString read_last_ip(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse_last_ip(file.readAll());
}

bool write_last_ip(const QString &path, const QString &ip)
{
    if (QFileInfo(path).isDir())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = serialize_last_ip(ip);
    // The bytes sit in Qt's buffer until flushed; a full disk refuses them only then, and commit()
    // alone does not notice that the last buffer never reached the file: it would put an empty
    // file in place of the old one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace korvantis
