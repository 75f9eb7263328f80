// ADB packets: their checksum, framing, and reading them from the bytes of a connection.

#include "adbpacket.h"

namespace screensim {

std::uint32_t adbChecksum(const QByteArray &payload)
{
    // Unsigned bytes summed into a u32 wrap mod 2^32; for example, the payload "AB" gives 65 + 66
    // = 131.
    std::uint32_t sum = 0;
    for (char c : payload)
        sum += static_cast<unsigned char>(c);
    return sum;
}

QByteArray encodeAdbPacket(const AdbPacket &packet)
{
    QByteArray out;
    out.reserve(kHeaderSize + packet.payload.size());
    appendLe32(out, packet.command);
    appendLe32(out, packet.arg0);
    appendLe32(out, packet.arg1);
    appendLe32(out, std::uint32_t(packet.payload.size()));
    appendLe32(out, adbChecksum(packet.payload));
    // The magic is the bitwise complement of the command, which next() checks to notice a stream
    // that has lost its framing.
    appendLe32(out, packet.command ^ 0xffffffffu);
    out.append(packet.payload);
    return out;
}

void AdbPacketReader::feed(const QByteArray &bytes)
{
    if (m_failed)
        return;
    // Compacts only once the consumed prefix is at least half the buffer, so the cost of moving
    // bytes stays in proportion to the bytes already handed out.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

std::optional<AdbPacket> AdbPacketReader::next()
{
    if (m_failed || m_buffer.size() - m_pos < qsizetype(kHeaderSize))
        return std::nullopt;
    const char *h = m_buffer.constData() + m_pos;
    const std::uint32_t command = readLe32(h);
    const std::uint32_t length = readLe32(h + 12);
    const std::uint32_t magic = readLe32(h + 20);
    // Checked before waiting for the payload, so a corrupt length cannot make the reader buffer
    // gigabytes. Failure is permanent because feed() and next() return early while m_failed is
    // set.
    if (magic != (command ^ 0xffffffffu) || length > m_maxPayload) {
        m_failed = true;
        m_buffer.clear();
        m_pos = 0;
        return std::nullopt;
    }
    // An incomplete payload leaves m_pos unchanged, so the same header is parsed again after the
    // next feed().
    if (m_buffer.size() - m_pos < qsizetype(kHeaderSize + length))
        return std::nullopt;
    AdbPacket packet;
    packet.command = command;
    packet.arg0 = readLe32(h + 4);
    packet.arg1 = readLe32(h + 8);
    packet.payload = m_buffer.mid(m_pos + kHeaderSize, length);
    m_pos += kHeaderSize + length;
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return packet;
}

} // namespace screensim
