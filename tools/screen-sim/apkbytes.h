#pragma once
// The content of the APK files that the simulated screen serves for its configured apps.
// Header-only on purpose: tests include it to recompute the bytes that a pull must deliver.
//
// For the file {file} ("base.apk" or "split_{name}.apk") of package {package}:
//   seed      = FNV-1a 64 of the UTF-8 text "{package}/{file}"
//               (offset basis 0xcbf29ce484222325, prime 0x100000001b3)
//   word(k)   = splitmix64(seed + k), for k = offset / 8 (arithmetic mod 2^64)
//   byte(off) = bits 8*(off % 8) .. 8*(off % 8)+7 of word(off / 8), i.e. the words are laid out little-endian
//   except that bytes 0..3 are "PK\x03\x04", so the file starts like the ZIP archive an APK is.
// splitmix64(x): z = x + 0x9e3779b97f4a7c15; z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
//                z = (z ^ (z >> 27)) * 0x94d049bb133111eb; return z ^ (z >> 31).
// The file's size is the app's configured size (apk_size for base.apk, the split size for splits).
// An app installed through the simulator serves the installed bytes instead.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace screensim {

inline std::uint64_t apkSeed(std::string_view package, std::string_view file)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
    };
    mix(package);
    mix("/");
    mix(file);
    return h;
}

inline std::uint64_t apkSplitmix64(std::uint64_t x)
{
    std::uint64_t z = x + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Writes len bytes of the file, starting at offset, into out.
inline void fillApkBytes(std::uint64_t seed, std::uint64_t offset, char *out, std::size_t len)
{
    static constexpr char kZipMagic[4] = {'P', 'K', '\x03', '\x04'};
    std::size_t i = 0;
    while (i < len) {
        const std::uint64_t off = offset + i;
        const std::uint64_t word = apkSplitmix64(seed + off / 8);
        // The rest of this word, one splitmix64 per 8 bytes.
        for (unsigned b = unsigned(off % 8); b < 8 && i < len; ++b, ++i) {
            const std::uint64_t at = offset + i;
            out[i] = at < 4 ? kZipMagic[at] : static_cast<char>((word >> (8 * b)) & 0xff);
        }
    }
}

// The whole file (size bytes) of {package}/{file}.
inline QByteArray apkBytes(const QString &package, const QString &file, qint64 size)
{
    const QByteArray p = package.toUtf8();
    const QByteArray f = file.toUtf8();
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    fillApkBytes(apkSeed({p.constData(), std::size_t(p.size())}, {f.constData(), std::size_t(f.size())}), 0,
                 out.data(), std::size_t(out.size()));
    return out;
}

} // namespace screensim
