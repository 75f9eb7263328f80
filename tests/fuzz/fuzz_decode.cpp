// Raw bytes of adb's output streams and of the Windows `where` search.
#include "bridge/text_capture.h"

#include "fuzz_support.h"

namespace {

void check_text(const QByteArray &bytes, const QString &text)
{
    FUZZ_CHECK(!text.contains(u'\r'));
    FUZZ_CHECK(korvantis::normalize_line_ends(text) == text);
    // Plain ASCII decodes to itself in every encoding the tool uses, line ends aside.
    bool ascii = true;
    for (const char c : bytes)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        FUZZ_CHECK(text == korvantis::normalize_line_ends(QString::fromLatin1(bytes)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytes_of(data, size);
    check_text(bytes, korvantis::decode_adb_stream(bytes));
    check_text(bytes, korvantis::decode_system_stream(bytes));
    // Line ends only ever shrink the text.
    const QString any = fuzz::utf16_text(data, size);
    const QString normalized = korvantis::normalize_line_ends(any);
    FUZZ_CHECK(!normalized.contains(u'\r'));
    FUZZ_CHECK(normalized.size() <= any.size());
    FUZZ_CHECK(normalized.count(u'\n') == any.count(u'\n') + any.count(u'\r') - any.count(QStringLiteral("\r\n")));
    return 0;
}
