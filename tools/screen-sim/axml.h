#pragma once
// Reader for the compiled ("binary") AndroidManifest.xml found in APK files.
//
// Layout read here (all little-endian): an XML chunk (type 0x0003) holding a string pool chunk
// (0x0001, UTF-8 or UTF-16 strings), optional resource map and namespace chunks, and start-element
// chunks (0x0102) whose attributes point into the string pool. Only what the simulated screen needs is
// extracted: the `package` and `split` attributes of the root `manifest` element and, when it is a plain
// string, the `label` attribute of the `application` element. The input is untrusted: every offset is checked
// and bad input gives an empty result, never a crash.

#include <QByteArray>
#include <QString>

#include <optional>

namespace screensim {

struct ManifestInfo {
    QString package;              // empty if the manifest has no readable package attribute
    std::optional<QString> label; // application label, only when given as a literal string
    QString split;                // the split's name for a split APK; empty for a base APK
};

// Nothing when the bytes are not a binary XML document whose root element is `manifest`.
std::optional<ManifestInfo> readBinaryManifest(const QByteArray &axml);

} // namespace screensim

namespace screensim {

// Builds a small binary manifest: <manifest package=... [split=...]><application android:label=.../></manifest>.
// Used by --make-apk and by tests. Options make the reader's less common paths reachable.
struct ManifestWriterOptions {
    bool utf8Pool = false;          // string pool in UTF-8 (aapt2 style) rather than UTF-16
    bool typedValuesOnly = false;   // leave rawValue empty (0xFFFFFFFF) and keep the string in the typed value
    QString split;                  // non-empty: a split APK's manifest, <manifest split="...">
};
QByteArray writeBinaryManifest(const QString &package, const std::optional<QString> &label,
                               const ManifestWriterOptions &options = {});

} // namespace screensim
