// The screen's key authentication without sockets: Android's public-key format, the signature check
// the client's answer must pass, the modes of the prompt and the handshake as a connection sees it.

#include "screenconfig.h"
#include "simauth.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace screensim;

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A key pair as the adb server makes one: RSA 2048, exponent 65537.
Pkey makeKeyPair()
{
    return Pkey(EVP_RSA_gen(2048));
}

QByteArray modulusOf(EVP_PKEY *key)
{
    BIGNUM *n = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        return {};
    QByteArray out(256, '\0');
    BN_bn2binpad(n, reinterpret_cast<unsigned char *>(out.data()), 256);
    BN_free(n);
    return out;
}

QByteArray pubLine(EVP_PKEY *key, const QByteArray &comment = "tester@pc")
{
    return encodeAdbPublicKey(modulusOf(key), 65537, comment);
}

// The client's answer to a TOKEN: RSA_sign(NID_sha1, token, 20, ...) with its private key.
QByteArray sign(EVP_PKEY *key, const QByteArray &token)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    QByteArray sig(512, '\0');
    std::size_t len = std::size_t(sig.size());
    const bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
                    && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1
                    && EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                                     reinterpret_cast<const unsigned char *>(token.constData()),
                                     std::size_t(token.size()))
                           == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok ? sig.left(qsizetype(len)) : QByteArray();
}

QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(SCREEN_SIM_TEST_DATA "/auth/key/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a connection saw: the AUTH packets sent to it and whether it was greeted.
struct FakeConnection {
    std::unique_ptr<QObject> object = std::make_unique<QObject>();
    QList<std::pair<std::uint32_t, QByteArray>> sent;
    int greeted = 0;
    int dropped = 0;

    void connectTo(ScreenAuth &auth)
    {
        auth.challenge(
            object.get(), [this](std::uint32_t type, const QByteArray &data) { sent.append({type, data}); },
            [this] { ++greeted; }, [this] { ++dropped; });
    }
    QByteArray lastToken() const { return sent.isEmpty() ? QByteArray() : sent.last().second; }
    // The client's side: sign the last token with this key, as adb does for each of its keys.
    void answer(ScreenAuth &auth, EVP_PKEY *key)
    {
        auth.handle(object.get(), {adbcmd::AUTH, adbauth::SIGNATURE, 0, sign(key, lastToken())});
    }
    void offerKey(ScreenAuth &auth, const QByteArray &line)
    {
        auth.handle(object.get(), {adbcmd::AUTH, adbauth::RSAPUBLICKEY, 0, line + '\0'});
    }
};

AuthConfig config(AuthMode mode, int ms, const QStringList &trusted = {}, bool forget = false)
{
    AuthConfig c;
    c.mode = mode;
    c.answerMs = ms;
    c.trustedKeys = trusted;
    c.forgetKeys = forget;
    return c;
}

} // namespace

class TestScreenSimAuth : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void keyRoundTripAndSignature();
    void realClientKey();
    void badKeyLines_data();
    void badKeyLines();
    void modes_data();
    void modes();
    void appsFile_data();
    void appsFile();

    void trustedKeyGoesOnlineAtOnce();
    void unknownKeyPromptsAndAcceptGreetsTheSameConnection();
    void denyAndSilentLeaveItUnauthorized_data();
    void denyAndSilentLeaveItUnauthorized();
    void promptsOneAtATime();
    void forgetKeysAfterDisconnect();
    void answerOutlivesItsConnection();

private:
    Pkey m_key;   // the client's key
    Pkey m_other; // a key nobody trusts
};

void TestScreenSimAuth::initTestCase()
{
    m_key = makeKeyPair();
    m_other = makeKeyPair();
    QVERIFY(m_key && m_other);
}

void TestScreenSimAuth::keyRoundTripAndSignature()
{
    const QByteArray line = pubLine(m_key.get());
    QVERIFY(!line.isEmpty());
    QString error;
    const auto key = AdbPublicKey::parse(line, &error);
    QVERIFY2(key, qPrintable(error));
    QCOMPARE(key->comment(), u"tester@pc"_s);
    QCOMPARE(key->blob().size(), kAndroidPubkeySize);
    QCOMPARE(key->base64() + " tester@pc", line);
    // The modulus sits little-endian after the word count and n0inv.
    QByteArray reversed = modulusOf(m_key.get());
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(key->blob().mid(8, 256), reversed);
    // n0inv * n[0] == -1 mod 2^32.
    QCOMPARE(std::uint32_t(readLe32(key->blob().constData() + 4) * readLe32(key->blob().constData() + 8)),
             0xffffffffu);

    const QByteArray token = QByteArray("0123456789abcdefghij");
    const QByteArray sig = sign(m_key.get(), token);
    QCOMPARE(sig.size(), 256);
    QVERIFY(key->verify(token, sig));
    QByteArray otherToken = token;
    otherToken[19] = 'J';
    QVERIFY(!key->verify(otherToken, sig));
    QVERIFY(!key->verify(token, sign(m_other.get(), token)));
    QVERIFY(!key->verify(token, sig.left(255)));
    QVERIFY(!key->verify(token + 'x', sig));
    QVERIFY(!key->verify(token, {}));
    // The fingerprint of the prompt: MD5 of the blob, as pairs of upper-case hex digits.
    QVERIFY(QRegularExpression(u"^([0-9A-F]{2}:){15}[0-9A-F]{2}$"_s).match(key->fingerprint()).hasMatch());
}

void TestScreenSimAuth::realClientKey()
{
    // adbkey and adbkey.pub as the adb 29.0.6 server wrote them on its first start.
    const QByteArray pub = fixture(u"adbkey.pub"_s);
    const QByteArray pem = fixture(u"adbkey"_s);
    QVERIFY(!pub.isEmpty() && !pem.isEmpty());
    QString error;
    const auto key = AdbPublicKey::parse(pub, &error);
    QVERIFY2(key, qPrintable(error));
    QCOMPARE(key->comment(), u"@unknown"_s);

    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    Pkey priv(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    QVERIFY(priv);
    // The structure the client wrote carries the same modulus, and our writer gives the same bytes.
    QCOMPARE(encodeAdbPublicKey(modulusOf(priv.get()), 65537, "@unknown"), pub);
    const QByteArray token = QByteArray::fromHex("00112233445566778899aabbccddeeff01020304");
    QVERIFY(key->verify(token, sign(priv.get(), token)));
}

void TestScreenSimAuth::badKeyLines_data()
{
    QTest::addColumn<QByteArray>("line");
    const QByteArray good = pubLine(m_key.get(), {});
    QByteArray blob = QByteArray::fromBase64(good);
    auto patched = [&](qsizetype at, std::uint32_t value) {
        QByteArray b = blob;
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((value >> (8 * i)) & 0xff);
        return b.toBase64();
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks only") << QByteArray(" \t ");
    QTest::newRow("not base64") << QByteArray("!!!! user@host");
    QTest::newRow("one byte short") << blob.left(blob.size() - 1).toBase64();
    QTest::newRow("one byte more") << (blob + 'x').toBase64();
    QTest::newRow("32 words") << patched(0, 32);
    QTest::newRow("huge word count") << patched(0, 0xffffffffu);
    QTest::newRow("even modulus") << patched(8, readLe32(blob.constData() + 8) & ~1u);
    QTest::newRow("top word zero") << patched(8 + 252, 0);
    QTest::newRow("exponent 1") << patched(8 + 512, 1);
    QTest::newRow("even exponent") << patched(8 + 512, 65536);
    QTest::newRow("over 8 KiB") << (good + ' ' + QByteArray(9000, 'a'));
    QTest::newRow("NUL inside") << (good.left(10) + '\0' + good.mid(10));
}

void TestScreenSimAuth::badKeyLines()
{
    QFETCH(QByteArray, line);
    QString error;
    QVERIFY(!AdbPublicKey::parse(line, &error));
    QVERIFY(!error.isEmpty());
}

void TestScreenSimAuth::modes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("ms");
    QTest::newRow("off") << u"off"_s << true << int(AuthMode::Off) << 0;
    QTest::newRow("silent") << u"silent"_s << true << int(AuthMode::Silent) << 0;
    QTest::newRow("accept") << u"accept-after:500"_s << true << int(AuthMode::AcceptAfter) << 500;
    QTest::newRow("deny at once") << u"deny-after:0"_s << true << int(AuthMode::DenyAfter) << 0;
    QTest::newRow("refuse") << u"refuse-after:3000"_s << true << int(AuthMode::RefuseAfter) << 3000;
    QTest::newRow("no time") << u"accept-after:"_s << false << 0 << 0;
    QTest::newRow("negative") << u"deny-after:-1"_s << false << 0 << 0;
    QTest::newRow("plus sign") << u"deny-after:+5"_s << false << 0 << 0;
    QTest::newRow("too long") << u"accept-after:600001"_s << false << 0 << 0;
    QTest::newRow("unknown") << u"accept"_s << false << 0 << 0;
    QTest::newRow("case") << u"Silent"_s << false << 0 << 0;
}

void TestScreenSimAuth::modes()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, mode);
    QFETCH(int, ms);
    AuthConfig c;
    QString error;
    QCOMPARE(parseAuthMode(text, &c, &error), ok);
    if (!ok) {
        QVERIFY(error.contains(text));
        return;
    }
    QCOMPARE(int(c.mode), mode);
    QCOMPARE(c.answerMs, ms);
    QCOMPARE(authModeText(c), text);
}

void TestScreenSimAuth::appsFile_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("error"); // empty: accepted
    const QByteArray key = pubLine(m_key.get());
    QTest::newRow("all") << (R"("auth": "deny-after:250", "forget_keys": true, "trusted_keys": [")" + key + R"("])")
                         << QString();
    QTest::newRow("bad mode") << QByteArray(R"("auth": "later")") << u"\"auth\": auth mode"_s;
    QTest::newRow("mode not text") << QByteArray(R"("auth": 5)") << u"\"auth\" must be a string"_s;
    QTest::newRow("keys not a list") << (R"("trusted_keys": ")" + key + '"') << u"\"trusted_keys\" must be a list"_s;
    QTest::newRow("bad key") << QByteArray(R"("trusted_keys": ["AAAA user@host"])") << u"trusted key 1:"_s;
    QTest::newRow("key not text") << QByteArray(R"("trusted_keys": [7])") << u"trusted key 1: not a string"_s;
    QTest::newRow("forget not bool") << QByteArray(R"("forget_keys": "yes")") << u"\"forget_keys\" must be"_s;
}

void TestScreenSimAuth::appsFile()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, error);
    QString why;
    const auto parsed = parseScreenConfig("{" + members + R"(, "apps": []})", &why);
    if (!error.isEmpty()) {
        QVERIFY(!parsed);
        QVERIFY2(why.startsWith(error), qPrintable(why));
        return;
    }
    QVERIFY2(parsed, qPrintable(why));
    QCOMPARE(int(parsed->auth.mode), int(AuthMode::DenyAfter));
    QCOMPARE(parsed->auth.answerMs, 250);
    QVERIFY(parsed->auth.forgetKeys);
    QCOMPARE(parsed->auth.trustedKeys, QStringList{QString::fromLatin1(pubLine(m_key.get()))});
    // Written back, read back the same.
    const auto again = parseScreenConfig(screenConfigToJson(*parsed), &why);
    QVERIFY2(again, qPrintable(why));
    QVERIFY(again->auth == parsed->auth);
    // The default screen writes none of them.
    const QJsonObject plain = QJsonDocument::fromJson(screenConfigToJson(defaultScreenConfig())).object();
    QVERIFY(!plain.contains(u"auth"_s) && !plain.contains(u"trusted_keys"_s) && !plain.contains(u"forget_keys"_s));
}

void TestScreenSimAuth::trustedKeyGoesOnlineAtOnce()
{
    // The client signs with its other key first, then with the trusted one, as adb tries its keys in turn.
    ScreenAuth auth(config(AuthMode::Silent, 0, {QString::fromLatin1(pubLine(m_key.get()))}));
    FakeConnection c;
    c.connectTo(auth);
    QCOMPARE(c.sent.size(), 1);
    QCOMPARE(c.sent[0].first, adbauth::TOKEN);
    QCOMPARE(c.lastToken().size(), kAuthTokenSize);
    const QByteArray first = c.lastToken();
    c.answer(auth, m_other.get());
    QCOMPARE(c.greeted, 0);
    QCOMPARE(c.sent.size(), 2); // a new token, never the same one again
    QVERIFY(c.lastToken() != first);
    // A signature over the old token no longer counts.
    auth.handle(c.object.get(), {adbcmd::AUTH, adbauth::SIGNATURE, 0, sign(m_key.get(), first)});
    QCOMPARE(c.greeted, 0);
    c.answer(auth, m_key.get());
    QCOMPARE(c.greeted, 1);
    QCOMPARE(auth.promptsShown(), 0);
    // Once in, AUTH packets change nothing.
    c.answer(auth, m_key.get());
    c.offerKey(auth, pubLine(m_other.get()));
    QCOMPARE(c.greeted, 1);
    QCOMPARE(auth.promptsShown(), 0);
}

void TestScreenSimAuth::unknownKeyPromptsAndAcceptGreetsTheSameConnection()
{
    ScreenAuth auth(config(AuthMode::AcceptAfter, 50));
    FakeConnection c;
    c.connectTo(auth);
    c.answer(auth, m_key.get());
    QCOMPARE(c.sent.size(), 2);
    QCOMPARE(c.greeted, 0);
    c.offerKey(auth, pubLine(m_key.get()));
    c.offerKey(auth, pubLine(m_key.get())); // repeated: still one prompt
    QCOMPARE(auth.promptsShown(), 1);
    QCOMPARE(c.greeted, 0);
    QTRY_COMPARE(c.greeted, 1);
    QCOMPARE(c.sent.size(), 2); // no more tokens: the screen's CNXN follows on this connection
    QCOMPARE(auth.trustedKeys(), QStringList{QString::fromLatin1(pubLine(m_key.get()))});
    // "Always allow": the next connection gets in by its signature alone.
    FakeConnection next;
    next.connectTo(auth);
    next.answer(auth, m_key.get());
    QCOMPARE(next.greeted, 1);
    QCOMPARE(auth.promptsShown(), 1);
}

void TestScreenSimAuth::denyAndSilentLeaveItUnauthorized_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("deny") << int(AuthMode::DenyAfter);
    QTest::newRow("refuse") << int(AuthMode::RefuseAfter);
    QTest::newRow("silent") << int(AuthMode::Silent);
}

void TestScreenSimAuth::denyAndSilentLeaveItUnauthorized()
{
    QFETCH(int, mode);
    ScreenAuth auth(config(AuthMode(mode), 0));
    FakeConnection c;
    c.connectTo(auth);
    c.answer(auth, m_key.get());
    c.offerKey(auth, pubLine(m_key.get()));
    QCOMPARE(auth.promptsShown(), 1);
    QTest::qWait(100); // the answer (deny after 0 ms) has come, or never will
    QCOMPARE(c.greeted, 0);
    // Only a refusal closes the connection.
    QCOMPARE(c.dropped, AuthMode(mode) == AuthMode::RefuseAfter ? 1 : 0);
    QVERIFY(auth.trustedKeys().isEmpty());
    // The client that tries again is still a stranger; after a deny the screen asks again.
    FakeConnection again;
    again.connectTo(auth);
    again.answer(auth, m_key.get());
    again.offerKey(auth, pubLine(m_key.get()));
    QCOMPARE(again.greeted, 0);
    QCOMPARE(auth.promptsShown(), AuthMode(mode) == AuthMode::Silent ? 1 : 2);
}

void TestScreenSimAuth::promptsOneAtATime()
{
    // Two PCs, two prompts: the second appears once the first is answered.
    ScreenAuth auth(config(AuthMode::AcceptAfter, 30));
    FakeConnection a, b;
    a.connectTo(auth);
    b.connectTo(auth);
    a.answer(auth, m_key.get());
    b.answer(auth, m_other.get());
    a.offerKey(auth, pubLine(m_key.get()));
    b.offerKey(auth, pubLine(m_other.get(), "other@pc"));
    QCOMPARE(auth.promptsShown(), 1);
    QTRY_COMPARE(a.greeted, 1);
    QCOMPARE(b.greeted, 0);
    QCOMPARE(auth.promptsShown(), 2);
    QTRY_COMPARE(b.greeted, 1);
}

void TestScreenSimAuth::forgetKeysAfterDisconnect()
{
    const QString fileKey = QString::fromLatin1(pubLine(m_other.get()));
    ScreenAuth auth(config(AuthMode::AcceptAfter, 0, {fileKey}, true));
    auto c = std::make_unique<FakeConnection>();
    c->connectTo(auth);
    c->answer(auth, m_key.get());
    c->offerKey(auth, pubLine(m_key.get()));
    QTRY_COMPARE(c->greeted, 1);
    QCOMPARE(auth.trustedKeys().size(), 2);
    c.reset(); // the connection closes
    QCOMPARE(auth.trustedKeys(), QStringList{fileKey}); // the apps file's keys stay
    FakeConnection next;
    next.connectTo(auth);
    next.answer(auth, m_key.get());
    QCOMPARE(next.greeted, 0);
    next.offerKey(auth, pubLine(m_key.get()));
    QCOMPARE(auth.promptsShown(), 2); // the prompt again
}

void TestScreenSimAuth::answerOutlivesItsConnection()
{
    // The prompt stays on the screen when the client goes; "always allow" then still trusts the key.
    ScreenAuth auth(config(AuthMode::AcceptAfter, 30));
    auto c = std::make_unique<FakeConnection>();
    c->connectTo(auth);
    c->answer(auth, m_key.get());
    c->offerKey(auth, pubLine(m_key.get()));
    c.reset();
    QTRY_COMPARE(auth.trustedKeys().size(), 1);
    FakeConnection next;
    next.connectTo(auth);
    next.answer(auth, m_key.get());
    QCOMPARE(next.greeted, 1);
}

QTEST_GUILESS_MAIN(TestScreenSimAuth)
#include "test_screensim_auth.moc"
