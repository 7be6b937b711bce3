#pragma once

// The nearby lobby's state over a started App with a profile and a fake host on its nearby
// channels, with a host that records what only the screen would do. Time moves only when the
// test says so.

#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/nearby_transport.h"
#include "app/features/lobby/lobby_screen_state.h"
#include "platform/base/clock.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"
#include "support/fake_nearby_host.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace tarvelin::test {

using std::chrono::milliseconds;

inline GameMode blitz() {
    return {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
            QStringLiteral("Самый удобный")};
}

inline GameMode rapid() {
    return {QStringLiteral("rapid_10_5"), QStringLiteral("Рапид 10+5"), 600, 5,
            QStringLiteral("С добавлением времени")};
}

// What the lobby asked of its screen.
class FakeLobbyHost : public QObject, public LobbyScreenHost {
    Q_OBJECT
public:
    void showNotice(QString text, std::chrono::milliseconds duration) override {
        notices.append(text + QStringLiteral(" (") + QString::number(duration.count()) +
                       QStringLiteral(" ms)"));
    }
    QCoro::Task<> playGame(GameInputs inputs) override {
        games.push_back(std::move(inputs));
        co_await qCoro(this, &FakeLobbyHost::gameClosed);
    }
    void closeLobby() override { ++closes; }
    QCoro::Task<bool> showDiagnostics(Json entries) override {
        diagnostics.push_back(std::move(entries));
        co_return openSettings;
    }

    QStringList notices;
    std::vector<GameInputs> games;
    int closes = 0;
    std::vector<Json> diagnostics;
    bool openSettings = false;

Q_SIGNALS:
    // The game screen opened by playGame has closed.
    void gameClosed();
};

inline Json peerJson(const QString& id, const QString& name) {
    return Json{{"id", id.toStdString()}, {"name", name.toStdString()}};
}

class Lobby {
public:
    explicit Lobby(GameMode mode = blitz())
        : m_engine(m_dir.path(), m_clock)
        , host(m_engine.messenger()) {
        await(m_engine.start());
        await(controller().createOrRenameProfile(QStringLiteral("Морвика")));
        state = std::make_unique<LobbyScreenState>(std::move(mode), m_engine.nearbyTransport(),
                                                   controller(), timers, screen);
    }

    AppController& controller() { return m_engine.controller(); }
    NearbyTransport& transport() { return m_engine.nearbyTransport(); }

    // Runs the start-up and lets the host answer.
    void start() {
        state->prepare();
        settle();
    }
    void hostEvent(Json event) {
        host.emitEvent(event);
        settle();
    }
    void found(const QString& id, const QString& name) {
        hostEvent({{"type", "peerFound"}, {"peer", peerJson(id, name)}});
    }
    void lost(const QString& id, const QString& name) {
        hostEvent({{"type", "peerLost"}, {"peer", peerJson(id, name)}});
    }
    void connected(const QString& id, const QString& name) {
        hostEvent({{"type", "connected"}, {"peer", peerJson(id, name)}});
    }
    void disconnected() { hostEvent({{"type", "disconnected"}}); }
    void status(const QString& text) {
        hostEvent({{"type", "status"}, {"message", text.toStdString()}});
    }
    // A lobby message from the connected peer, as the host delivers it (JSON text).
    void receive(const Json& payload) {
        hostEvent({{"type", "message"}, {"payload", json::dump(payload)}});
    }
    void advance(milliseconds by) {
        timers.advance(by);
        settle();
    }
    void run(QCoro::Task<> task) {
        Q_UNUSED(task);
        settle();
    }
    // The messages sent, as the JSON texts the host received.
    QStringList sent() const {
        QStringList texts;
        for (const QString& call : host.calls) {
            if (call.startsWith(QStringLiteral("send "))) {
                const Json arguments = json::parse(call.mid(5).toStdString());
                texts.append(QString::fromStdString(arguments.at("payload").get<std::string>()));
            }
        }
        return texts;
    }
    QStringList sentTypes() const {
        QStringList types;
        for (const QString& text : sent())
            types.append(QString::fromStdString(json::parse(text.toStdString()).at("type")));
        return types;
    }
    // A started lobby connected to "Ладомир" as the one invited.
    void startInvited() {
        start();
        found(QStringLiteral("B"), QStringLiteral("Ладомир"));
        connected(QStringLiteral("B"), QStringLiteral("Ладомир"));
    }
    // A started lobby that invited "Ладомир" and sent its invitation.
    void startInviting() {
        start();
        found(QStringLiteral("B"), QStringLiteral("Ладомир"));
        run(state->invite({QStringLiteral("B"), QStringLiteral("Ладомир")}));
        connected(QStringLiteral("B"), QStringLiteral("Ладомир"));
        advance(LobbyScreenState::InviteDelay);
    }

private:
    QTemporaryDir m_dir;
    ManualClock m_clock;
    AppEngine m_engine;

public:
    FakeNearbyHost host;
    ManualUiTimers timers;
    FakeLobbyHost screen;
    std::unique_ptr<LobbyScreenState> state;
};

} // namespace tarvelin::test
