// The reader of compiled AndroidManifest.xml files on any bytes: it ends, never reads outside them, and
// what it gives is consistent: a literal carries text and no id, a reference an id and no text; an app
// label built from it is a non-empty plain line or nothing.
#include "apk/android_manifest.h"
#include "apk/app_label.h"

#include "fuzz_support.h"

namespace {

void check_label(const korvantis::ManifestLabel &label)
{
    using Kind = korvantis::ManifestLabel::Kind;
    switch (label.kind) {
    case Kind::None:
        FUZZ_CHECK(label.text.isEmpty() && label.id == 0);
        break;
    case Kind::Literal:
        FUZZ_CHECK(label.id == 0);
        break;
    case Kind::Reference:
        FUZZ_CHECK(label.text.isEmpty() && label.id != 0);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytes_of(data, size);
    const std::optional<korvantis::ManifestNames> names = korvantis::read_manifest_names(bytes);
    if (names) {
        check_label(names->application);
        check_label(names->launcher);
        FUZZ_CHECK(names->has_launcher || names->launcher.kind == korvantis::ManifestLabel::Kind::None);
    }

    // Without tables a reference cannot resolve; a literal needs none.
    using Kind = korvantis::AppLabelResult::Kind;
    const korvantis::AppLabelResult result = korvantis::app_label(bytes, {}, nullptr);
    FUZZ_CHECK(names || result.kind == Kind::Unreadable);
    if (result.kind == Kind::Named) {
        FUZZ_CHECK(!result.label.isEmpty() && korvantis::plain_label(result.label) == result.label);
    } else {
        FUZZ_CHECK(result.label.isEmpty());
    }
    return 0;
}
