// The screen's reading of a client's public key (AUTH RSAPUBLICKEY payloads, apps-file keys) and its
// handshake fed with any AUTH packets.
#include "simauth.h"

#include "fuzz_support.h"

using namespace screensim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzz::bytes_of(data, size);
    QString error;
    const auto key = AdbPublicKey::parse(input, &error);
    FUZZ_CHECK(key.has_value() == error.isEmpty());
    if (key) {
        FUZZ_CHECK(key->blob().size() == kAndroidPubkeySize);
        // What the screen keeps reads back as the same key.
        const auto again = AdbPublicKey::parse(key->base64());
        FUZZ_CHECK(again && again->blob() == key->blob());
        FUZZ_CHECK(!key->verify(input.left(kAuthTokenSize), input.left(100))); // no 2048-bit signature is that short
        FUZZ_CHECK(key->fingerprint().size() == 47);
    }

    // A handshake on one connection, the input cut into AUTH packets: type byte, length byte, payload.
    // Nobody answers the prompt (silent), so no timer runs.
    AuthConfig config;
    config.mode = AuthMode::Silent;
    ScreenAuth auth(config);
    QObject connection;
    int tokens = 0;
    int greeted = 0;
    auth.challenge(
        &connection, [&](std::uint32_t type, const QByteArray &payload) {
            FUZZ_CHECK(type == adbauth::TOKEN && payload.size() == kAuthTokenSize);
            ++tokens;
        },
        [&] { ++greeted; });
    for (qsizetype at = 0; at + 2 <= input.size();) {
        const std::uint32_t type = std::uint8_t(input[at]) % 5;
        const qsizetype len = std::uint8_t(input[at + 1]) * 4;
        auth.handle(&connection, {adbcmd::AUTH, type, 0, input.mid(at + 2, len)});
        at += 2 + len;
    }
    FUZZ_CHECK(greeted == 0); // no key is trusted, so nothing lets the client in
    FUZZ_CHECK(auth.promptsShown() <= 1);
    FUZZ_CHECK(tokens >= 1);
    return 0;
}
