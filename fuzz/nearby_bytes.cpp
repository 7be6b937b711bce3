// The bridge's byte path: what centrals in radio range write to a bridge, in chunks of any size
// over several links, with links dropped and time moving, while its App talks to one of them.
// Each input is a list of steps (the first byte of a step picks its kind):
//   0: write  <link> <length> <bytes...>   (the link's central writes the bytes in MTU chunks)
//   1: wait   <n>                          (time moves n * 4 ms)
//   2: app    <n>                          (the App sends a line, connects to a found peer or
//                                           disconnects, by n % 3)
//   3: drop   <link>                       (the link's central ends its connections)
// Whatever came in, the bridge keeps answering its App, every event it delivers is well formed,
// and a line the App sends afterwards still reaches the peer it is connected to.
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

void checkEvents(const Machine& machine) {
    for (const NearbyEvent& event : machine.events) {
        if (event.type == NearbyEventType::message &&
            (!event.payload || !event.payload->is_object()))
            fail("a message event without an object payload");
        if ((event.type == NearbyEventType::peerFound || event.type == NearbyEventType::peerLost) &&
            !event.peer)
            fail("a peer event without a peer");
    }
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
    rig.advance(milliseconds(3000));

    Steps steps(data, size);
    for (std::size_t n = 0; n < MaxSteps && !steps.atEnd(); ++n) {
        switch (steps.byte() % 4) {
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
                switch (steps.byte() % 3) {
                case 0:
                    await(a.transport.send(Json{{"type", "chat"}, {"text", "привет"}}));
                    break;
                case 1:
                    await(a.transport.connect(kB));
                    break;
                default:
                    await(a.transport.disconnect());
                    break;
                }
            } catch (const PlatformError&) {
                // Refusals (no session, peer not found) are answers, not faults.
            }
            break;
        default:
            centrals[steps.byte() % Links]->dropAll();
            break;
        }
        rig.advance();
    }
    rig.advance(milliseconds(1000));
    checkEvents(a);

    // The bridge still answers; once the other centrals have gone, a fresh session with B
    // carries a line (while they are in range one of them may claim B's id: nothing proves
    // who a device is).
    if (!a.diagnostics().is_object())
        fail("diagnostics are not an object");
    for (auto& central : centrals) {
        central->dropAll();
        central.reset();
    }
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
