#pragma once
// ADB transport packets as they travel over TCP: a 24-byte header of six little-endian u32 values
// (command, arg0, arg1, payload length, payload checksum, magic = command ^ 0xFFFFFFFF) and the payload.
// Pure data handling: no sockets here, so the framing can be tested on its own.

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace screensim {

namespace adbcmd {
inline constexpr std::uint32_t CNXN = 0x4e584e43;
inline constexpr std::uint32_t AUTH = 0x48545541;
inline constexpr std::uint32_t OPEN = 0x4e45504f;
inline constexpr std::uint32_t OKAY = 0x59414b4f;
inline constexpr std::uint32_t WRTE = 0x45545257;
inline constexpr std::uint32_t CLSE = 0x45534c43;
inline constexpr std::uint32_t STLS = 0x534c5453;
} // namespace adbcmd

inline constexpr std::uint32_t kAdbVersion = 0x01000001;
inline constexpr std::uint32_t kHeaderSize = 24;

struct AdbPacket {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    QByteArray payload;
};

// Sum of the payload bytes as unsigned values, mod 2^32 (valid under every protocol version).
std::uint32_t adbChecksum(const QByteArray &payload);

// The wire form of one packet, with the real checksum and magic.
QByteArray encodeAdbPacket(const AdbPacket &packet);

// Cuts packets out of a TCP byte stream that arrives in arbitrary pieces.
// The client's checksum is not verified (it sends 0 once version 0x01000001 is agreed).
// A wrong magic or a payload longer than maxPayload puts the reader into the failed state for good:
// the stream can no longer be trusted and the connection should be dropped.
class AdbPacketReader {
public:
    explicit AdbPacketReader(std::uint32_t maxPayload) : m_maxPayload(maxPayload) {}

    void feed(const QByteArray &bytes);
    // The next complete packet, or nothing if more bytes are needed or the reader failed.
    std::optional<AdbPacket> next();
    bool failed() const { return m_failed; }

private:
    QByteArray m_buffer;
    qsizetype m_pos = 0; // consumed prefix of m_buffer, compacted now and then
    std::uint32_t m_maxPayload;
    bool m_failed = false;
};

// Little-endian helpers shared by the protocol code.
inline std::uint32_t readLe32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

inline void appendLe32(QByteArray &out, std::uint32_t v)
{
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff)};
    out.append(b, 4);
}

inline void appendLe64(QByteArray &out, std::uint64_t v)
{
    appendLe32(out, std::uint32_t(v & 0xffffffffu));
    appendLe32(out, std::uint32_t(v >> 32));
}

} // namespace screensim
