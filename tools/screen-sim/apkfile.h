#pragma once
// APK files as ZIP archives (read and written with libzip).

#include "axml.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace screensim {

struct ApkInspection {
    enum class Kind {
        NotZip,     // does not start with the local-file signature PK\x03\x04
        BadZip,     // starts like a ZIP archive but libzip cannot open it
        NoManifest, // a ZIP archive without a readable binary AndroidManifest.xml
        Manifest,   // manifest read; see `manifest`
    };
    Kind kind = Kind::NotZip;
    ManifestInfo manifest;
};

// Looks into APK bytes held in memory. Never fails hard: the kind says how far it got.
ApkInspection inspectApk(const QByteArray &apk);

// Writes a minimal installable APK: AndroidManifest.xml (binary XML with the package and, if given, the
// application label), a tiny classes.dex, and `paddingBytes` of incompressible data in assets/pad.bin
// (to make large test APKs). With a `split` name it is that split APK of the package instead: its manifest
// names the split and it has no code. Returns an error text, empty on success.
QString writeMinimalApk(const QString &outPath, const QString &package, const std::optional<QString> &label,
                        qint64 paddingBytes = 0, const QString &split = {});

} // namespace screensim
