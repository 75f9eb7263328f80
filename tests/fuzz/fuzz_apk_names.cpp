// What a screen answers to the name reader's scripts: the list of APK files, then the pieces of each
// round. The input is cut at "\n--\n" into the list and one answer per round, each answer's header
// lines written with the marker "KVfuzz". Whatever the screen says, the rounds end, every package gets
// one result, and a name is plain text on one line.
#include "apps/apk_names.h"

#include "fuzz_support.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzz::bytes_of(data, size);
    QList<QByteArray> parts;
    qsizetype from = 0;
    for (;;) {
        const qsizetype cut = input.indexOf("\n--\n", from);
        parts.append(input.mid(from, cut < 0 ? -1 : cut - from));
        if (cut < 0)
            break;
        from = cut + 4;
    }
    const QList<korvantis::RemotePackage> listed = korvantis::parse_apk_files(parts.first());
    const korvantis::RemotePackage *framework = nullptr;
    QList<korvantis::RemotePackage> wanted;
    for (const korvantis::RemotePackage &p : listed) {
        FUZZ_CHECK(!p.package.isEmpty() && !p.base_path.isEmpty());
        if (p.package == QStringLiteral("android"))
            framework = &p;
        wanted.append(p);
    }
    korvantis::ApkNameReader reader(wanted, framework);
    int rounds = 0;
    for (qsizetype i = 1;; ++i) {
        const QList<korvantis::ReadToken> tokens = reader.next_reads();
        if (tokens.isEmpty())
            break;
        FUZZ_CHECK(++rounds <= 26); // every step of a file moves it on, and the reader stops at 24
        for (const auto &batch : korvantis::batch_read_tokens(tokens, reader.sizes(), 3800, 1 << 20))
            FUZZ_CHECK(!batch.isEmpty());
        if (i < parts.size())
            reader.feed(korvantis::split_read_output(parts.at(i), QStringLiteral("KVfuzz"), reader.files()));
    }
    for (const korvantis::RemotePackage &p : wanted) {
        const korvantis::AppLabelResult r = reader.result(p.package);
        if (r.kind == korvantis::AppLabelResult::Kind::Named) {
            FUZZ_CHECK(!r.label.isEmpty());
            FUZZ_CHECK(!r.label.contains(u'\n') && !r.label.contains(u'\r'));
        }
    }
    return 0;
}
