#include "bridge/text_capture.h"

#include <QStringDecoder>

#if defined(Q_OS_WIN)
#include "bridge/code_page_win.h"
#endif

#include <optional>

namespace korvantis {
namespace {

// Stateless makes the decoder flag a multi-byte sequence cut off at the end of the stream.
std::optional<QString> decode_strict(QStringDecoder::Encoding encoding, const QByteArray &bytes)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString normalize_line_ends(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString decode_adb_stream(const QByteArray &bytes)
{
    if (auto text = decode_strict(QStringDecoder::Utf8, bytes))
        return normalize_line_ends(*text);
    return decode_system_stream(bytes);
}

QString decode_system_stream(const QByteArray &bytes)
{
#if defined(Q_OS_WIN)
    // Qt's own decoder for the ANSI code page replaces invalid bytes instead of reporting them.
    const std::optional<QString> text = decode_in_code_page(bytes, ansi_code_page());
#else
    const std::optional<QString> text = decode_strict(QStringDecoder::System, bytes);
#endif
    if (text)
        return normalize_line_ends(*text);
    return {};
}

} // namespace korvantis
