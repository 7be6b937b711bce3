#pragma once

#include "platform/base/json.h"
#include "platform/channels/channels.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace tarvelin::test {

// The host's end of the two nearby channels, for App-side tests: records every call as
// "method arguments", answers it (with `answer`, or an error), may hold the calls of chosen
// methods until released, and keeps the event sink to emit host events.
class FakeNearbyHost : public StreamHandler {
public:
    static inline const QString Methods = QStringLiteral("tarvelin/nearby_methods");
    static inline const QString Events = QStringLiteral("tarvelin/nearby_events");

    explicit FakeNearbyHost(Messenger& messenger)
        : m_messenger(&messenger) {
        messenger.setStreamHandler(Events, this);
        messenger.setMethodCallHandler(
            Methods, [this](const MethodCall& call, const MethodResult& result) {
                calls.append(call.method + QLatin1Char(' ') +
                             QString::fromStdString(call.arguments.dump()));
                if (held.contains(call.method)) {
                    waiting.append({call.method, result});
                } else {
                    answerCall(call.method, result);
                }
            });
    }

    ~FakeNearbyHost() override {
        if (m_messenger) {
            m_messenger->setMethodCallHandler(Methods, nullptr);
            m_messenger->setStreamHandler(Events, nullptr);
        }
    }
    FakeNearbyHost(const FakeNearbyHost&) = delete;
    FakeNearbyHost& operator=(const FakeNearbyHost&) = delete;

    void onListen(const Json&, const EventSink& s) override {
        ++listens;
        sink = s;
    }
    void onCancel(const Json&) override { ++cancels; }

    void emitRaw(const QString& text) { sink->success(json::parse(text.toStdString())); }
    void emitEvent(const Json& event) { sink->success(event); }

    // Makes calls of `method` fail with this error (code empty: succeed again).
    void fail(const QString& method, const QString& code, const QString& message = {}) {
        if (code.isEmpty())
            failures.remove(method);
        else
            failures.insert(method, {code, message});
    }
    // Answers the held calls of `method` as they would have been answered, and stops holding.
    void release(const QString& method) {
        held.removeAll(method);
        for (qsizetype i = 0; i < waiting.size();) {
            if (waiting[i].first == method) {
                const MethodResult result = waiting[i].second;
                waiting.removeAt(i);
                answerCall(method, result);
            } else {
                ++i;
            }
        }
    }
    // The messenger served; null once it is gone.
    Messenger* messenger() const { return m_messenger; }
    // The methods of the recorded calls, in order.
    QStringList methods() const {
        QStringList names;
        for (const QString& call : calls)
            names.append(call.section(QLatin1Char(' '), 0, 0));
        return names;
    }

    QStringList calls;
    Json answer;
    QString errorCode;
    QString errorMessage;
    QStringList held;
    std::optional<EventSink> sink;
    int listens = 0;
    int cancels = 0;

private:
    void answerCall(const QString& method, const MethodResult& result) {
        if (const auto it = failures.constFind(method); it != failures.constEnd())
            result.error(it->first, it->second);
        else if (!errorCode.isEmpty())
            result.error(errorCode, errorMessage);
        else
            result.success(answer);
    }

    QPointer<Messenger> m_messenger;
    QHash<QString, std::pair<QString, QString>> failures;
    QList<std::pair<QString, MethodResult>> waiting;
};

} // namespace tarvelin::test
