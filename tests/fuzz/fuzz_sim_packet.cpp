// The simulated screen's framing of the TCP byte stream from the client.
#include "adbpacket.h"

#include "fuzz_support.h"

#include <vector>

using namespace screensim;

namespace {

constexpr std::uint32_t kMax = 4096;

struct Outcome {
    std::vector<AdbPacket> packets;
    bool failed = false;
};

Outcome read_all(const QByteArray &stream, qsizetype piece)
{
    AdbPacketReader reader(kMax);
    Outcome o;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.mid(at, piece));
        while (auto p = reader.next())
            o.packets.push_back(*p);
    }
    o.failed = reader.failed();
    FUZZ_CHECK(!reader.next() || !o.failed);
    return o;
}

bool same(const AdbPacket &a, const AdbPacket &b)
{
    return a.command == b.command && a.arg0 == b.arg0 && a.arg1 == b.arg1 && a.payload == b.payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray stream = fuzz::bytes_of(data, size);
    const Outcome whole = read_all(stream, qMax<qsizetype>(1, stream.size()));
    // However TCP cuts the stream, the same packets come out.
    const qsizetype piece = size > 0 ? 1 + data[0] % 31 : 1;
    const Outcome cut = read_all(stream, piece);
    FUZZ_CHECK(whole.failed == cut.failed);
    FUZZ_CHECK(whole.packets.size() == cut.packets.size());
    qsizetype consumed = 0;
    for (std::size_t i = 0; i < whole.packets.size(); ++i) {
        const AdbPacket &p = whole.packets[i];
        FUZZ_CHECK(same(p, cut.packets[i]));
        FUZZ_CHECK(p.payload.size() <= qsizetype(kMax));
        // Re-encoding gives a packet the reader takes back unchanged, and the same bytes apart from the
        // checksum (the client's is not verified).
        const QByteArray wire = encodeAdbPacket(p);
        FUZZ_CHECK(wire.size() == qsizetype(kHeaderSize) + p.payload.size());
        FUZZ_CHECK(wire.left(16) == stream.mid(consumed, 16));
        FUZZ_CHECK(wire.mid(20) == stream.mid(consumed + 20, wire.size() - 20));
        FUZZ_CHECK(readLe32(wire.constData() + 16) == adbChecksum(p.payload));
        AdbPacketReader again(kMax);
        again.feed(wire);
        const std::optional<AdbPacket> back = again.next();
        FUZZ_CHECK(back && same(*back, p) && !again.next());
        consumed += wire.size();
    }
    return 0;
}
