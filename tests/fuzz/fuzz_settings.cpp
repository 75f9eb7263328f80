// The settings file is whatever was left in the working folder: any bytes at all.
#include "app/settings.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytes_of(data, size);
    const QString ip = korvantis::parse_last_ip(bytes);
    // What the tool writes back must read back unchanged (a "\ud800" escape in the file gives a lone
    // surrogate, which has no UTF-8 form and so cannot survive).
    if (QString::fromUtf8(ip.toUtf8()) == ip)
        FUZZ_CHECK(korvantis::parse_last_ip(korvantis::serialize_last_ip(ip)) == ip);
    // The same for any text that has a UTF-8 form.
    const QString any = fuzz::utf8_text(data, size);
    const QByteArray written = korvantis::serialize_last_ip(any);
    FUZZ_CHECK(!written.contains('\n') && !written.contains('\r'));
    FUZZ_CHECK(korvantis::parse_last_ip(written) == any);
    return 0;
}
