#pragma once
// The screen's side of adbd's key authentication: after the client's CNXN the screen sends a random
// TOKEN; a SIGNATURE that verifies against a trusted key lets the client in (the screen's CNXN), any other
// gets a new TOKEN; the client's RSAPUBLICKEY then "shows the prompt" (允许 USB 调试吗？) that the configured
// mode answers, or not. Keys travel in the client's adbkey.pub form, "BASE64 user@host", the base64 being
// Android's 524-byte RSA-2048 public key structure. Linux only (OpenSSL's libcrypto).

#include "adbpacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QJsonObject;
class QTimer;

namespace screensim {

// AUTH's first argument.
namespace adbauth {
inline constexpr std::uint32_t TOKEN = 1;
inline constexpr std::uint32_t SIGNATURE = 2;
inline constexpr std::uint32_t RSAPUBLICKEY = 3;
} // namespace adbauth

inline constexpr qsizetype kAuthTokenSize = 20;
// u32 words (64), u32 n0inv, u32 n[64], u32 rr[64], u32 exponent.
inline constexpr qsizetype kAndroidPubkeySize = 4 + 4 + 256 + 256 + 4;

// How the prompt is answered. Off: no authentication at all (every client is greeted at once).
// RefuseAfter: a deny that also closes the connection, as the adbd of some screens does.
enum class AuthMode { Off, AcceptAfter, DenyAfter, RefuseAfter, Silent };

struct AuthConfig {
    AuthMode mode = AuthMode::Off;
    int answerMs = 0;        // AcceptAfter, DenyAfter, RefuseAfter: the prompt is answered this long after it appears
    QStringList trustedKeys; // "BASE64 user@host" lines known from before: no prompt for them
    bool forgetKeys = false; // when a connection closes, the keys allowed at a prompt are forgotten

    bool operator==(const AuthConfig &) const = default;
};

// "off", "silent", "accept-after:MS", "deny-after:MS", "refuse-after:MS" (MS 0..600000). False with *error set otherwise.
bool parseAuthMode(const QString &text, AuthConfig *config, QString *error);
// The text parseAuthMode reads back.
QString authModeText(const AuthConfig &config);

// The apps file's "auth", "trusted_keys" and "forget_keys" members of `root`, into *config (absent members
// keep its values). Every trusted key must parse. False with *error set to a one-line reason.
bool readAuthConfig(const QJsonObject &root, AuthConfig *config, QString *error);
// Writes those members, only where they differ from the defaults.
void writeAuthConfig(const AuthConfig &config, QJsonObject *root);

// An RSA public key as adb sends and stores it. Copies share the key.
class AdbPublicKey {
public:
    // Reads "BASE64[ COMMENT]" (blanks are spaces or tabs; trailing NULs and line ends are ignored; at most
    // 8 KiB). The base64 must decode to exactly one 524-byte structure of 64 words with an odd modulus whose
    // top word is set and an odd exponent of at least 3. Nothing, with *error set, for anything else.
    static std::optional<AdbPublicKey> parse(QByteArrayView line, QString *error = nullptr);

    // RSA_verify(NID_sha1, token, sig): PKCS#1 v1.5 over the token taken as a SHA-1 digest. A token of
    // another size than 20 bytes never verifies.
    bool verify(QByteArrayView token, QByteArrayView signature) const;

    QByteArray blob() const { return m_blob; }        // the 524 decoded bytes
    QByteArray base64() const { return m_blob.toBase64(); }
    QString comment() const { return m_comment; }     // "user@host", or empty
    // What the prompt shows: the MD5 of the blob as upper-case hex pairs joined by ':'.
    QString fingerprint() const;

private:
    AdbPublicKey() = default;
    QByteArray m_blob;
    QString m_comment;
    std::shared_ptr<void> m_key; // EVP_PKEY
};

// The adbkey.pub line ("BASE64 COMMENT", no line end) of the RSA-2048 public key with this modulus
// (256 big-endian bytes, top bit set) and exponent; empty for a modulus of another size or an even one.
QByteArray encodeAdbPublicKey(QByteArrayView modulusBigEndian, std::uint32_t exponent, const QByteArray &comment);

// The authentication state of one screen for the whole run: the trusted keys, the prompts and each
// connection's handshake. Every call on the thread of the event loop. Connections are known by their
// QObject; one that is destroyed leaves (and with forgetKeys takes the allowed keys with it).
//
// Prompts are shown one at a time, oldest first, as adbd hands them to the system: a prompt stays up when
// its connection goes away, and its answer still counts ("always allow" trusts the key for later
// connections). An allowed key lets in every connection waiting with it, on that same connection (the
// screen's CNXN follows). A denied one changes nothing: its connections stay unauthorized and open; a
// refused one (RefuseAfter) closes the connection of its prompt.
class ScreenAuth : public QObject {
    Q_OBJECT
public:
    // Sends AUTH(arg0, 0, payload) on the connection.
    using SendAuth = std::function<void(std::uint32_t arg0, const QByteArray &payload)>;

    // The config's trusted keys must parse (readAuthConfig checks them); any that does not is skipped.
    explicit ScreenAuth(AuthConfig config, QObject *parent = nullptr);
    ~ScreenAuth() override;

    bool required() const { return m_config.mode != AuthMode::Off; }
    // The client's CNXN arrived on `connection`: sends a TOKEN and keeps `greet` (the screen's CNXN) for
    // when the client has proven a trusted key, and `drop` (closes the connection) for a refusal. A new
    // CNXN restarts the handshake.
    void challenge(QObject *connection, SendAuth send, std::function<void()> greet,
                   std::function<void()> drop = {});
    // An AUTH packet from the client on that connection; ignored before challenge and once let in.
    void handle(QObject *connection, const AdbPacket &packet);

    // The keys trusted now, in the order they became so ("BASE64 COMMENT").
    QStringList trustedKeys() const;
    int promptsShown() const { return m_promptsShown; }

private:
    struct Session {
        SendAuth send;
        std::function<void()> greet;
        std::function<void()> drop;
        QByteArray token;
        bool online = false;
    };
    struct Prompt {
        QPointer<QObject> connection;
        AdbPublicKey key;
    };

    void sendToken(QObject *connection, Session &session);
    void letIn(QObject *connection, const QString &how);
    void queuePrompt(QObject *connection, const AdbPublicKey &key);
    void showNextPrompt();
    void answerPrompt();
    void connectionGone(QObject *connection);
    bool isTrusted(const AdbPublicKey &key) const;

    AuthConfig m_config;
    QList<AdbPublicKey> m_fileKeys;    // from the config, for the whole run
    QList<AdbPublicKey> m_allowedKeys; // allowed at a prompt
    std::map<QObject *, Session> m_sessions;
    QList<Prompt> m_prompts; // the first one is on the screen
    QTimer *m_answerTimer;
    int m_promptsShown = 0;
};

// The authentication of the screen this process serves; nullptr (the default) greets every client.
// Not owned.
void setScreenAuth(ScreenAuth *auth);
ScreenAuth *screenAuth();

} // namespace screensim
