#pragma once
// Shared by the fuzz targets: a check that survives release builds, and the two ways an input becomes
// text (UTF-8 as adb hands it over, and raw UTF-16 code units so that lone surrogates and the rarer line
// ends are reached too).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                   \
    do {                                                                                                   \
        if (!(cond)) {                                                                                     \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);           \
            std::abort();                                                                                  \
        }                                                                                                  \
    } while (0)

namespace fuzz {

inline QByteArray bytes_of(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

inline QString utf8_text(const std::uint8_t *data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

inline QString utf16_text(const std::uint8_t *data, std::size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text[qsizetype(i / 2)] = QChar(char16_t(data[i] | data[i + 1] << 8));
    return text;
}

// Runs check on both readings of the input.
template <typename Check>
void for_both_texts(const std::uint8_t *data, std::size_t size, Check check)
{
    check(utf8_text(data, size));
    check(utf16_text(data, size));
}

} // namespace fuzz
