/*
 * Converts bytes in a Windows code page to a QString through the Win32 MultiByteToWideChar,
 * failing on invalid bytes instead of replacing them, and reports the system ANSI code page.
 */
#include "bridge/code_page_win.h"

#include <windows.h>

#include <climits>

namespace korvantis {

std::optional<QString> decode_in_code_page(const QByteArray &bytes, unsigned code_page)
{
    if (bytes.isEmpty())
        return QString();
    // MultiByteToWideChar takes an int length; larger input gives nothing rather than being cut.
    if (bytes.size() > INT_MAX)
        return std::nullopt;
    // MB_ERR_INVALID_CHARS turns the default replacement of invalid bytes into a failure.
    const int in_size = int(bytes.size());
    // This first call only measures; zero means invalid bytes or an unknown code page.
    const int needed = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.constData(), in_size, nullptr, 0);
    if (needed <= 0)
        return std::nullopt;
    QString text(needed, Qt::Uninitialized);
    const int written = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.constData(), in_size,
                                            reinterpret_cast<wchar_t *>(text.data()), needed);
    // The second call must fill exactly the measured count.
    if (written != needed)
        return std::nullopt;
    return text;
}

unsigned ansi_code_page()
{
    return GetACP();
}

} // namespace korvantis
