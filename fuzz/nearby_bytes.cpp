// The bridge's byte path in both roles: what centrals in radio range write to a bridge, and what
// a peripheral in range notifies to the bridges subscribed to it, in chunks of any size over
// several links, with links dropped and time moving, while its App talks to one of them.
// Each input is a list of steps (the first byte of a step picks its kind):
//   0: write  <link> <length> <bytes...>   (the link's central writes the bytes in MTU chunks)
//   1: wait   <n>                          (time moves n * 4 ms)
//   2: app    <n>                          (by n % 4, the App sends a line, connects to B,
//                                           disconnects, or connects to the peer it was told of
//                                           last, e.g. one the peripheral's hello made up)
//   3: drop   <link>                       (links 0-2: the central ends its connections;
//                                           link 3: the peripheral's links to both bridges go,
//                                           as when it moves away, and they find it again)
//   4: notify <n> <length> <bytes...>      (the peripheral notifies the bytes to its
//                                           subscribers in pieces of 1 + n % 182 bytes; it
//                                           answers every write)
// Whatever came in, the bridge keeps answering its App, every event it delivers is well formed,
// and, once the strangers are gone, a line the App sends in a fresh session still reaches B.
#include "host/nearby_test_rig.h"
#include "host/raw_radio_hosts.h"
#include "keep_state.h"

#include <QCoreApplication>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

const QString kA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
constexpr int Links = 3;
constexpr std::size_t MaxSteps = 128;
// The largest notification of a simulated host.
constexpr int MaxPiece = 182;

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "invariant broken: %s\n", why);
    std::abort();
}

// The input read step by step; reads past the end give zeros.
class Steps {
public:
    Steps(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArray bytes(std::size_t count) {
        const std::size_t n = std::min(count, m_size - std::min(m_at, m_size));
        const QByteArray out(reinterpret_cast<const char*>(m_data + m_at), qsizetype(n));
        m_at += n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// A message event may come without a payload: the App reads a line that is empty or no JSON
// object (say "1") as a message with nothing in it.
void checkEvents(const Machine& machine) {
    for (const NearbyEvent& event : machine.events) {
        if (event.type == NearbyEventType::message && event.payload && !event.payload->is_object())
            fail("a message event with a payload that is not an object");
        if ((event.type == NearbyEventType::peerFound || event.type == NearbyEventType::peerLost) &&
            !event.peer)
            fail("a peer event without a peer");
    }
}

// The peer the App was told of last (B while it was told of none).
QString lastFoundPeer(const Machine& machine) {
    for (auto event = machine.events.crbegin(); event != machine.events.crend(); ++event)
        if (event->type == NearbyEventType::peerFound && event->peer)
            return event->peer->id;
    return kB;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_nearby_bytes";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    Machine& b = rig.add(kB, QStringLiteral("B"));
    rig.start(a, QStringLiteral("Анна"));
    rig.start(b, QStringLiteral("Борис"));
    std::array<std::unique_ptr<RawCentral>, Links> centrals;
    for (int i = 0; i < Links; ++i)
        centrals[i] = std::make_unique<RawCentral>(
            rig.air.addHost(QStringLiteral("rogue %1").arg(i)), kA, /*subscribe=*/i != Links - 1);
    SimHost& strangerHost = rig.air.addHost(QStringLiteral("stranger"));
    auto stranger = std::make_unique<RawPeripheral>(strangerHost);
    rig.advance(milliseconds(3000));

    Steps steps(data, size);
    for (std::size_t n = 0; n < MaxSteps && !steps.atEnd(); ++n) {
        switch (steps.byte() % 5) {
        case 0: {
            RawCentral& central = *centrals[steps.byte() % Links];
            const QByteArray bytes = steps.bytes(steps.byte());
            if (central.ready())
                central.write(bytes);
            break;
        }
        case 1:
            rig.advance(milliseconds(4 * steps.byte()));
            break;
        case 2:
            try {
                switch (steps.byte() % 4) {
                case 0:
                    await(a.transport.send(Json{{"type", "chat"}, {"text", "привет"}}));
                    break;
                case 1:
                    await(a.transport.connect(kB));
                    break;
                case 2:
                    await(a.transport.disconnect());
                    break;
                default:
                    await(a.transport.connect(lastFoundPeer(a)));
                    break;
                }
            } catch (const PlatformError&) {
                // Refusals (no session, peer not found) are answers, not faults.
            }
            break;
        case 3: {
            const int link = steps.byte() % (Links + 1);
            if (link < Links) {
                centrals[link]->dropAll();
            } else {
                rig.air.dropLink(a.radio, strangerHost);
                rig.air.dropLink(b.radio, strangerHost);
            }
            break;
        }
        default: {
            const qsizetype piece = 1 + steps.byte() % MaxPiece;
            stranger->notify(steps.bytes(steps.byte()), piece);
            break;
        }
        }
        rig.advance();
    }
    rig.advance(milliseconds(1000));
    checkEvents(a);
    checkEvents(b);

    // The bridge still answers; once the other centrals and the peripheral have gone, a fresh
    // session with B carries a line (while they are in range any of them may claim B's id:
    // nothing proves who a device is).
    if (!a.diagnostics().is_object())
        fail("diagnostics are not an object");
    for (auto& central : centrals) {
        central->dropAll();
        central.reset();
    }
    stranger.reset();
    try {
        await(a.transport.disconnect());
    } catch (const PlatformError&) {
    }
    rig.advance(milliseconds(1000));
    b.clear();
    await(a.transport.connect(kB));
    rig.advance(milliseconds(1000));
    await(a.transport.send(Json{{"after", "fuzz"}}));
    rig.advance(milliseconds(1000));
    if (!b.seen.contains(QStringLiteral(R"(message Анна {"after":"fuzz"})")))
        fail("the App's line did not reach its peer after the input");
    return 0;
}
