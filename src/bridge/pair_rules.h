#pragma once

// Pairing with an Android 11+ television's wireless debugging ("使用配对码配对设备"), read from adb's words,
// and what the user is told. `adb pair HOST:PORT` reads the six-digit code from its standard input when it
// is not an argument (it prompts "Enter pairing code: " on standard output first), so the code never
// stands on a command line. Pure functions; no process is run here.

#include "bridge/adb_result.h"

#include <QString>

#include <optional>

namespace korvantis {

// What a plain TCP look at a port found (port_probe.h): nothing listens, nothing answers in time,
// something accepts, or it answers a TLS greeting (a pairing port does; a plain adbd port does not).
enum class PortState { Refused, NoAnswer, Accepts, Tls };

// HOST:PORT as typed for pairing: a host (name, IPv4, or IPv6 in brackets) and a port 1-65535, both
// required, as the television shows them. Nothing when it is not of that form.
struct HostPort
{
    QString host;
    quint16 port = 0;
};
std::optional<HostPort> parse_host_port(const QString &text);

// The host and port that `adb connect ADDRESS` goes to (port 5555 when none is typed).
std::optional<HostPort> connect_target(const QString &address);

// Whether the text is a pairing code as the television shows it: six digits.
bool is_pairing_code(const QString &code);

// What `adb version` says of the client: its first line, and the release of "Version X.Y.Z[-…]".
struct ClientVersion
{
    QString first_line;
    QString version_line; // "Version 29.0.6-debian"; empty when the client printed none
    int major = 0;
    int minor = 0;
    int micro = 0;
};
ClientVersion parse_adb_version(const QString &stdout_text);
// Platform-tools 30.0.0 was the first with `adb pair`.
bool client_can_pair(const ClientVersion &version);

enum class PairAnswer {
    Paired,        // "Successfully paired to HOST:PORT [guid=…]"
    NoPairCommand, // "unknown command pair" (29.0.6 and older)
    Failed,        // anything else: wrong code, closed port, no pairing server there all read alike
};
PairAnswer classify_pair_answer(const AdbResult &result);

// adb's own words for the box, without its "Enter pairing code: " prompt: the trimmed standard output and
// error output, one after the other.
QString pair_words(const AdbResult &result);

// The box after a pairing: its title and text, adb's words last. `port` is what a look at the pairing port
// found after a failure (adb says the same for a wrong code and a closed port).
struct PairBox
{
    bool success = false;
    QString title;
    QString text;
};
PairBox pair_outcome_box(PairAnswer answer, bool timed_out, const QString &address, PortState port,
                         const QString &adb_words);

// The box when the client has no `adb pair`.
QString pair_unsupported_text(const ClientVersion &version, const QString &adb_path);

// The guide in the pairing window: where the television shows the address and the code.
QString pair_guide_text();

// What a failed connect adds on the port to use: the port answers as a pairing port (TLS), or the connect
// went to 5555 of a host that was just paired (wireless debugging listens on a port of its own). Empty
// when neither.
QString connect_port_advice(const HostPort &target, PortState port, const QString &paired_host);

} // namespace korvantis
