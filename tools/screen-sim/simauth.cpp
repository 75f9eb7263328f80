// The key prompt: Android's public-key format, the signature check, and the handshake in each mode.

#include "simauth.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QTimer>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

// An Android key holds its modulus as 64 little-endian 32-bit words, which is 2048 bits or 256
// bytes.
constexpr int kModulusWords = 64;
constexpr qsizetype kModulusBytes = kModulusWords * 4;
// Longer lines are refused before any base64 is decoded.
constexpr qsizetype kMaxKeyLine = 8192;
// Upper bound for the MS of an *-after: mode: 600000 ms, ten minutes.
constexpr int kMaxAnswerMs = 600'000;

// Set by setScreenAuth; the destructor clears it when it points at the instance being destroyed.
ScreenAuth *g_auth = nullptr;

// Each event on one flushed stderr line, so a test can wait for the prompt.
void report(const QString &text)
{
    std::fputs((u"auth: "_s + text + u'\n').toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Lets Bn own a BIGNUM and free it with BN_free on every return path of parse and
// encodeAdbPublicKey.
struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The public key (n, e) as an EVP_PKEY, or nothing if OpenSSL refuses it.
std::shared_ptr<void> makeRsaKey(const BIGNUM *n, const BIGNUM *e)
{
    // Puts n and e into an OSSL_PARAM list and imports it as a public-only RSA key. Each object
    // made here is freed before the return, on failure as well.
    OSSL_PARAM_BLD *build = OSSL_PARAM_BLD_new();
    if (!build)
        return {};
    OSSL_PARAM *params = nullptr;
    if (OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1
        && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1)
        params = OSSL_PARAM_BLD_to_param(build);
    OSSL_PARAM_BLD_free(build);
    if (!params)
        return {};
    EVP_PKEY *key = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1)
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    if (!key)
        return {};
    // The shared_ptr owns the EVP_PKEY with EVP_PKEY_free as its deleter, so copies of a key share
    // one OpenSSL object.
    return std::shared_ptr<void>(key, [](void *k) { EVP_PKEY_free(static_cast<EVP_PKEY *>(k)); });
}

bool isBlank(char c)
{
    // Only space and tab. Line ends are stripped on their own in AdbPublicKey::parse.
    return c == ' ' || c == '\t';
}

} // namespace

// --- modes and the apps file -------------------------------------------------------------------------------

bool parseAuthMode(const QString &text, AuthConfig *config, QString *error)
{
    // Off and Silent carry no delay, so answerMs is reset to 0.
    if (text == u"off" || text == u"silent") {
        config->mode = text == u"off" ? AuthMode::Off : AuthMode::Silent;
        config->answerMs = 0;
        return true;
    }
    for (const auto &[prefix, mode] : {std::pair{u"accept-after:"_s, AuthMode::AcceptAfter},
                                       std::pair{u"deny-after:"_s, AuthMode::DenyAfter},
                                       std::pair{u"refuse-after:"_s, AuthMode::RefuseAfter}}) {
        if (!text.startsWith(prefix))
            continue;
        bool ok = false;
        const int ms = text.mid(prefix.size()).toInt(&ok);
        // toInt accepts a leading "+", so "+" is refused here. "deny-after:1500" gives DenyAfter
        // and 1500, while "deny-after:", "deny-after:-1" and "deny-after:+5" break out to the
        // error.
        if (!ok || ms < 0 || ms > kMaxAnswerMs || text.mid(prefix.size()).startsWith(u'+'))
            break;
        config->mode = mode;
        config->answerMs = ms;
        return true;
    }
    *error = u"auth mode must be off, silent, accept-after:MS, deny-after:MS or refuse-after:MS (MS 0..%1), not \"%2\""_s
                 .arg(kMaxAnswerMs)
                 .arg(text);
    return false;
}

QString authModeText(const AuthConfig &config)
{
    switch (config.mode) {
    case AuthMode::Off:
        return u"off"_s;
    case AuthMode::Silent:
        return u"silent"_s;
    case AuthMode::AcceptAfter:
        return u"accept-after:%1"_s.arg(config.answerMs);
    case AuthMode::DenyAfter:
        return u"deny-after:%1"_s.arg(config.answerMs);
    case AuthMode::RefuseAfter:
        return u"refuse-after:%1"_s.arg(config.answerMs);
    }
    return {};
}

bool readAuthConfig(const QJsonObject &root, AuthConfig *config, QString *error)
{
    // Each field is optional: an absent one leaves the value already in config as it is.
    if (const QJsonValue v = root.value(u"auth"_s); !v.isUndefined()) {
        if (!v.isString()) {
            *error = u"\"auth\" must be a string"_s;
            return false;
        }
        if (!parseAuthMode(v.toString(), config, error)) {
            *error = u"\"auth\": "_s + *error;
            return false;
        }
    }
    if (const QJsonValue v = root.value(u"trusted_keys"_s); !v.isUndefined()) {
        if (!v.isArray()) {
            *error = u"\"trusted_keys\" must be a list of keys in adbkey.pub form"_s;
            return false;
        }
        const QJsonArray keys = v.toArray();
        for (qsizetype i = 0; i < keys.size(); ++i) {
            QString why;
            // why stays empty only for an entry that is not a string, because then the || skips
            // parse. Entries are numbered from 1 in the error.
            if (!keys[i].isString() || !AdbPublicKey::parse(keys[i].toString().toUtf8(), &why)) {
                *error = u"trusted key %1: %2"_s.arg(i + 1).arg(why.isEmpty() ? u"not a string"_s : why);
                return false;
            }
            // Keys are appended to any already in config, and stored as trimmed text rather than
            // as parsed keys.
            config->trustedKeys.append(keys[i].toString().trimmed());
        }
    }
    if (const QJsonValue v = root.value(u"forget_keys"_s); !v.isUndefined()) {
        if (!v.isBool()) {
            *error = u"\"forget_keys\" must be true or false"_s;
            return false;
        }
        config->forgetKeys = v.toBool();
    }
    return true;
}

void writeAuthConfig(const AuthConfig &config, QJsonObject *root)
{
    // Fields at their plain values (mode Off, no keys, forget_keys false) are left out, and
    // readAuthConfig leaves absent fields unchanged.
    if (config.mode != AuthMode::Off)
        root->insert(u"auth"_s, authModeText(config));
    if (!config.trustedKeys.isEmpty())
        root->insert(u"trusted_keys"_s, QJsonArray::fromStringList(config.trustedKeys));
    if (config.forgetKeys)
        root->insert(u"forget_keys"_s, true);
}

// --- keys --------------------------------------------------------------------------------------------------

std::optional<AdbPublicKey> AdbPublicKey::parse(QByteArrayView line, QString *error)
{
    QString dummy;
    // With no error pointer given, messages go to a local string, so the code below can always
    // write *error.
    if (!error)
        error = &dummy;
    if (line.size() > kMaxKeyLine) {
        *error = u"key line longer than %1 bytes"_s.arg(kMaxKeyLine);
        return std::nullopt;
    }
    // The client sends its adbkey.pub with a NUL at the end; a file line may end in CR LF.
    while (!line.isEmpty() && (line.back() == '\0' || line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    qsizetype start = 0;
    // The key text is the first run of non-blank bytes. Whatever comes after the blanks that
    // follow it is kept as the comment.
    while (start < line.size() && isBlank(line[start]))
        ++start;
    qsizetype end = start;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    const QByteArrayView encoded = line.sliced(start, end - start);
    qsizetype commentStart = end;
    while (commentStart < line.size() && isBlank(line[commentStart]))
        ++commentStart;

    // Android's own decoder takes at most one byte more than the structure and wants exactly its size.
    if (encoded.isEmpty() || encoded.size() > (kAndroidPubkeySize + 3) / 3 * 4 + 4) {
        *error = u"not a key of %1 bytes in base64"_s.arg(kAndroidPubkeySize);
        return std::nullopt;
    }
    // AbortOnBase64DecodingErrors makes any character outside base64 a failure rather than
    // skipping it.
    const auto decoded = QByteArray::fromBase64Encoding(encoded.toByteArray(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kAndroidPubkeySize) {
        *error = u"not a key of %1 bytes in base64"_s.arg(kAndroidPubkeySize);
        return std::nullopt;
    }
    const QByteArray &blob = decoded.decoded;
    const char *p = blob.constData();
    if (readLe32(p) != kModulusWords) {
        *error = u"the key has %1 words, not %2"_s.arg(readLe32(p)).arg(kModulusWords);
        return std::nullopt;
    }
    // The blob layout, as encodeAdbPublicKey writes it, is: word count, a 32-bit Montgomery value,
    // the modulus, rr, then the exponent, every number little-endian.
    const auto *modulus = reinterpret_cast<const unsigned char *>(p + 8); // little-endian words, low first
    const std::uint32_t exponent = readLe32(p + 8 + 2 * kModulusBytes);
    // modulus[0] is the lowest byte, so its low bit gives the parity of the modulus. The last 4
    // modulus bytes are its top word, which must not be zero.
    if ((modulus[0] & 1) == 0 || readLe32(p + 8 + kModulusBytes - 4) == 0) {
        *error = u"the key's modulus is not an odd number of 2048 bits"_s;
        return std::nullopt;
    }
    // An exponent of 65537 passes; 1 and any even value fail.
    if (exponent < 3 || (exponent & 1) == 0) {
        *error = u"the key's exponent %1 is not odd and at least 3"_s.arg(exponent);
        return std::nullopt;
    }
    Bn n(BN_lebin2bn(modulus, int(kModulusBytes), nullptr));
    Bn e(BN_new());
    if (!n || !e || BN_set_word(e.get(), exponent) != 1) {
        *error = u"out of memory"_s;
        return std::nullopt;
    }
    AdbPublicKey key;
    // makeRsaKey returns null when OpenSSL will not import the numbers.
    key.m_key = makeRsaKey(n.get(), e.get());
    if (!key.m_key) {
        *error = u"OpenSSL refuses the key"_s;
        return std::nullopt;
    }
    // The decoded blob is kept for comparing keys and for the fingerprint.
    key.m_blob = blob;
    key.m_comment = QString::fromUtf8(line.sliced(commentStart));
    return key;
}

bool AdbPublicKey::verify(QByteArrayView token, QByteArrayView signature) const
{
    // A token of the wrong size, an empty signature or a key with no OpenSSL object fails before
    // OpenSSL is called.
    if (!m_key || token.size() != kAuthTokenSize || signature.isEmpty())
        return false;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY *>(m_key.get()), nullptr);
    // With PKCS#1 v1.5 padding and SHA-1 set as the digest, EVP_PKEY_verify takes the token itself
    // as the SHA-1 digest, so the token is not hashed again.
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
              && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1
              && EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char *>(signature.data()),
                                 std::size_t(signature.size()), reinterpret_cast<const unsigned char *>(token.data()),
                                 std::size_t(token.size()))
                     == 1;
    // Freed after the && chain whichever step failed; EVP_PKEY_CTX_free accepts null.
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

QString AdbPublicKey::fingerprint() const
{
    // MD5 of the decoded blob, written as uppercase hex pairs joined by colons, such as
    // "0A:1B:...".
    const QByteArray hex = QCryptographicHash::hash(m_blob, QCryptographicHash::Md5).toHex(':').toUpper();
    return QString::fromLatin1(hex);
}

QByteArray encodeAdbPublicKey(QByteArrayView modulusBigEndian, std::uint32_t exponent, const QByteArray &comment)
{
    // The modulus must be exactly 256 big-endian bytes with its top bit set, so it has 2048 bits,
    // and its last byte must be odd. Any other input gives an empty result.
    if (modulusBigEndian.size() != kModulusBytes || (std::uint8_t(modulusBigEndian.front()) & 0x80) == 0
        || (std::uint8_t(modulusBigEndian.back()) & 1) == 0)
        return {};
    Bn n(BN_bin2bn(reinterpret_cast<const unsigned char *>(modulusBigEndian.data()), int(kModulusBytes), nullptr));
    Bn word(BN_new()), n0inv(BN_new()), rr(BN_new());
    BN_CTX *ctx = BN_CTX_new();
    QByteArray out;
    // n0inv = -1/n mod 2^32 and rr = (2^2048)^2 mod n: the Montgomery values Android's verifier wants.
    if (n && word && n0inv && rr && ctx && BN_set_word(word.get(), 0) == 1 && BN_set_bit(word.get(), 32) == 1
        && BN_mod(n0inv.get(), n.get(), word.get(), ctx) == 1
        && BN_mod_inverse(n0inv.get(), n0inv.get(), word.get(), ctx) != nullptr
        && BN_sub(n0inv.get(), word.get(), n0inv.get()) == 1 && BN_set_word(rr.get(), 0) == 1
        && BN_set_bit(rr.get(), 2 * 2048) == 1 && BN_mod(rr.get(), rr.get(), n.get(), ctx) == 1) {
        QByteArray blob;
        appendLe32(blob, kModulusWords);
        appendLe32(blob, std::uint32_t(BN_get_word(n0inv.get())));
        QByteArray le(kModulusBytes, '\0');
        // The buffer is reused for rr. BN_bn2lebinpad fills all 256 bytes and zero-pads the high
        // end, so nothing of n is left in it.
        BN_bn2lebinpad(n.get(), reinterpret_cast<unsigned char *>(le.data()), int(kModulusBytes));
        blob.append(le);
        BN_bn2lebinpad(rr.get(), reinterpret_cast<unsigned char *>(le.data()), int(kModulusBytes));
        blob.append(le);
        appendLe32(blob, exponent);
        // The base64 text is followed by a space and the comment when one is given, which is the
        // line form parse reads.
        out = blob.toBase64();
        if (!comment.isEmpty())
            out += ' ' + comment;
    }
    BN_CTX_free(ctx);
    return out;
}

// --- ScreenAuth --------------------------------------------------------------------------------------------

ScreenAuth::ScreenAuth(AuthConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_answerTimer(new QTimer(this))
{
    // Keys that do not parse are skipped without a message; readAuthConfig has already refused
    // such keys in any config it reads.
    for (const QString &line : m_config.trustedKeys) {
        if (auto key = AdbPublicKey::parse(line.toUtf8()))
            m_fileKeys.append(*key);
    }
    m_answerTimer->setSingleShot(true);
    m_answerTimer->setTimerType(Qt::PreciseTimer); // "after MS" means not before
    connect(m_answerTimer, &QTimer::timeout, this, &ScreenAuth::answerPrompt);
}

ScreenAuth::~ScreenAuth()
{
    // Removes every signal connection from each tracked connection object to this instance.
    for (const auto &[connection, session] : m_sessions)
        disconnect(connection, nullptr, this, nullptr);
    if (g_auth == this)
        g_auth = nullptr;
}

void ScreenAuth::challenge(QObject *connection, SendAuth send, std::function<void()> greet,
                           std::function<void()> drop)
{
    // The destroyed handler is connected only the first time a connection is seen, so a repeated
    // challenge does not add a second one.
    auto [it, fresh] = m_sessions.try_emplace(connection);
    if (fresh)
        connect(connection, &QObject::destroyed, this, [this, connection] { connectionGone(connection); });
    // A new challenge resets the session: new callbacks, an empty token and not online.
    it->second = Session{std::move(send), std::move(greet), std::move(drop), {}, false};
    sendToken(connection, it->second);
}

void ScreenAuth::sendToken(QObject *, Session &session)
{
    session.token.resize(kAuthTokenSize);
    // Each token is fresh random bytes from the system generator, so a signature made for an
    // earlier token fails.
    QRandomGenerator::system()->generate(session.token.begin(), session.token.end());
    session.send(adbauth::TOKEN, session.token);
}

void ScreenAuth::handle(QObject *connection, const AdbPacket &packet)
{
    const auto it = m_sessions.find(connection);
    // Packets from unknown connections, and from ones already let in, are ignored.
    if (it == m_sessions.end() || it->second.online)
        return;
    Session &session = it->second;
    if (packet.arg0 == adbauth::SIGNATURE) {
        // File keys are tried before keys allowed at a prompt; the first key that verifies lets
        // the client in.
        for (const QList<AdbPublicKey> *keys : {&m_fileKeys, &m_allowedKeys}) {
            for (const AdbPublicKey &key : *keys) {
                if (key.verify(session.token, packet.payload)) {
                    letIn(connection, u"verified %1 %2"_s.arg(key.fingerprint(), key.comment()));
                    return;
                }
            }
        }
        // As adbd: a new token, so the client tries its next key or sends its public key.
        sendToken(connection, session);
    } else if (packet.arg0 == adbauth::RSAPUBLICKEY) {
        QString error;
        const auto key = AdbPublicKey::parse(packet.payload, &error);
        if (!key) {
            // A key that does not parse is only reported. The session keeps its token and goes on
            // waiting.
            report(u"bad public key: "_s + error);
            return;
        }
        if (isTrusted(*key)) { // allowed while this client was still proving its key
            letIn(connection, u"allowed %1 %2"_s.arg(key->fingerprint(), key->comment()));
            return;
        }
        queuePrompt(connection, *key);
    }
}

void ScreenAuth::letIn(QObject *connection, const QString &how)
{
    const auto it = m_sessions.find(connection);
    // Keeps a connection from being let in twice, for example when an accept lists it more than
    // once.
    if (it == m_sessions.end() || it->second.online)
        return;
    // online is set before greet runs, so handle already ignores this connection during and after
    // greet.
    it->second.online = true;
    it->second.token.clear();
    report(how);
    const std::function<void()> greet = it->second.greet; // greet may restart the session
    greet();
}

bool ScreenAuth::isTrusted(const AdbPublicKey &key) const
{
    for (const QList<AdbPublicKey> *keys : {&m_fileKeys, &m_allowedKeys}) {
        for (const AdbPublicKey &k : *keys) {
            // Keys match by their raw blob, so the same key with a different comment counts as
            // trusted.
            if (k.blob() == key.blob())
                return true;
        }
    }
    return false;
}

void ScreenAuth::queuePrompt(QObject *connection, const AdbPublicKey &key)
{
    for (const Prompt &p : std::as_const(m_prompts)) {
        if (p.connection == connection && p.key.blob() == key.blob())
            return; // the client repeats its key: one prompt is enough
    }
    // Prompts are shown one at a time in arrival order. Only the prompt that makes the queue
    // non-empty is shown at once; the rest wait for answerPrompt.
    m_prompts.append({connection, key});
    if (m_prompts.size() == 1)
        showNextPrompt();
}

void ScreenAuth::showNextPrompt()
{
    if (m_prompts.isEmpty())
        return;
    const AdbPublicKey &key = m_prompts.first().key;
    // Counts every prompt shown, including a repeated key from another connection.
    ++m_promptsShown;
    report(u"prompt 允许 USB 调试吗？ 这台计算机的 RSA 密钥指纹如下：%1 %2"_s.arg(key.fingerprint(),
                                                                               key.comment()));
    // In Off and Silent modes no answer is scheduled, so the shown prompt stays first in the queue
    // and later prompts wait behind it.
    if (m_config.mode != AuthMode::Off && m_config.mode != AuthMode::Silent)
        m_answerTimer->start(std::chrono::milliseconds(m_config.answerMs));
}

void ScreenAuth::answerPrompt()
{
    if (m_prompts.isEmpty())
        return;
    // Taken as a copy, because the queue changes below while this prompt is still in use.
    const Prompt prompt = m_prompts.takeFirst();
    const QString shown = u"%1 %2"_s.arg(prompt.key.fingerprint(), prompt.key.comment());
    if (m_config.mode == AuthMode::AcceptAfter) {
        // Added only if neither the file keys nor the allowed keys already hold it.
        if (!isTrusted(prompt.key))
            m_allowedKeys.append(prompt.key);
        // "Always allow": every connection waiting with this key goes online, queued prompts of it too.
        QList<QPointer<QObject>> waiting{prompt.connection};
        // Matching prompts are removed in place, and i moves on only when nothing was taken.
        for (qsizetype i = 0; i < m_prompts.size();) {
            if (m_prompts[i].key.blob() == prompt.key.blob())
                waiting.append(m_prompts.takeAt(i).connection);
            else
                ++i;
        }
        report(u"allowed "_s + shown);
        for (const QPointer<QObject> &c : waiting) {
            // The QPointer is null for a connection destroyed since it queued its prompt, and such
            // connections are skipped.
            if (c)
                letIn(c, u"online "_s + shown);
        }
    } else if (m_config.mode == AuthMode::RefuseAfter) {
        report(u"refused "_s + shown);
        std::function<void()> drop;
        // drop is copied out now, since calling it may end the connection and erase its session. A
        // connection already destroyed leaves drop empty.
        if (const auto it = m_sessions.find(prompt.connection.data()); prompt.connection && it != m_sessions.end())
            drop = it->second.drop;
        showNextPrompt();
        // Last: closing the connection takes its session away.
        if (drop)
            drop();
        return;
    } else {
        report(u"denied "_s + shown); // adbd does nothing more: the client stays unauthorized
    }
    showNextPrompt();
}

void ScreenAuth::connectionGone(QObject *connection)
{
    // Only the session goes; a prompt this connection queued stays in m_prompts.
    m_sessions.erase(connection);
    // With forget_keys, any connection closing forgets every key allowed at a prompt; keys from
    // the config stay.
    if (m_config.forgetKeys && !m_allowedKeys.isEmpty()) {
        m_allowedKeys.clear();
        report(u"forgot the allowed keys"_s);
    }
}

QStringList ScreenAuth::trustedKeys() const
{
    QStringList out;
    // File keys come first, then allowed keys, each as its base64 text plus a space and the
    // comment when there is one.
    for (const QList<AdbPublicKey> *keys : {&m_fileKeys, &m_allowedKeys}) {
        for (const AdbPublicKey &k : *keys)
            out.append(k.comment().isEmpty() ? QString::fromLatin1(k.base64())
                                             : QString::fromLatin1(k.base64()) + u' ' + k.comment());
    }
    return out;
}

void setScreenAuth(ScreenAuth *auth)
{
    // Installs the process-wide instance that screenAuth returns; null clears it.
    g_auth = auth;
}

ScreenAuth *screenAuth()
{
    return g_auth;
}

} // namespace screensim
