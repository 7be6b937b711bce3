#pragma once

#include "platform/base/errors.h"
#include "platform/base/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

// Named method and event channels between the App and its host, in one process.
//
// Values are those of the standard codec: null, bool, integer, double, text, list and
// string-keyed map, carried as Json and copied across. Every delivery is asynchronous on the
// event loop: a call, a reply or an event arrives after the code that sent it has returned,
// and deliveries keep the order in which they were sent.

namespace tarvelin {

// True when the value holds only codec types (no binary data at any depth).
bool isCodecValue(const Json& value);

struct MethodCall {
    QString method;
    Json arguments;
};

// The host's one answer to a method call. Copies share the answer: only the first of
// success, error or notImplemented counts; later ones are ignored.
class MethodResult {
public:
    void success(Json value = nullptr) const;
    void error(const QString& code, const QString& message, Json details = nullptr) const;
    void notImplemented() const;

private:
    friend class Messenger;
    struct State;
    explicit MethodResult(std::shared_ptr<State> state)
        : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

using MethodCallHandler = std::function<void(const MethodCall&, const MethodResult&)>;

class EventSink;

// The host's side of an event channel: told when the App starts and stops listening.
class StreamHandler {
public:
    virtual ~StreamHandler() = default;
    virtual void onListen(const Json& arguments, const EventSink& sink) = 0;
    virtual void onCancel(const Json& arguments) = 0;
};

// Connects the two ends of every channel of one App. Owned by the App engine; the host
// registers handlers on it, the App calls through MethodChannel and EventChannel.
class Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QObject* parent = nullptr);
    ~Messenger() override;

    // Host side. A null handler removes it; calls then get the not-implemented answer.
    void setMethodCallHandler(const QString& channel, MethodCallHandler handler);
    void setStreamHandler(const QString& channel, StreamHandler* handler);

    // App side. Fails with PlatformError (code, message) on an error answer and with
    // NotImplementedError when nobody handles the method. Never completes when the
    // host drops the call without answering.
    QCoro::Task<Json> invokeMethod(QString channel, QString method, Json arguments);

private:
    friend class EventChannel;
    friend class EventSink;
    struct EventChannelState;
    std::shared_ptr<EventChannelState> eventChannel(const QString& name);
    void post(std::function<void()> work);

    QHash<QString, MethodCallHandler> m_methodHandlers;
    QHash<QString, std::shared_ptr<EventChannelState>> m_eventChannels;
};

// Host side: emits events to the App. Events sent while the App does not listen are dropped.
class EventSink {
public:
    void success(Json event) const;
    void error(const QString& code, const QString& message, Json details = nullptr) const;
    void endOfStream() const;

private:
    friend class Messenger;
    friend class EventChannel;
    EventSink(QPointer<Messenger> messenger, std::weak_ptr<Messenger::EventChannelState> state,
              quint64 generation)
        : m_messenger(std::move(messenger))
        , m_state(std::move(state))
        , m_generation(generation) {}
    QPointer<Messenger> m_messenger;
    std::weak_ptr<Messenger::EventChannelState> m_state;
    quint64 m_generation = 0;
};

// App side of a named method channel.
class MethodChannel {
public:
    MethodChannel(Messenger& messenger, QString name)
        : m_messenger(&messenger)
        , m_name(std::move(name)) {}
    const QString& name() const { return m_name; }
    QCoro::Task<Json> invokeMethod(QString method, Json arguments = nullptr) const {
        return m_messenger->invokeMethod(m_name, std::move(method), std::move(arguments));
    }
    // Host side convenience.
    void setMethodCallHandler(MethodCallHandler handler) const {
        m_messenger->setMethodCallHandler(m_name, std::move(handler));
    }

private:
    QPointer<Messenger> m_messenger;
    QString m_name;
};

// App side of a named event channel: a broadcast stream. listen() asks the host's stream
// handler to start; events then arrive as signals until cancel().
class EventChannel : public QObject {
    Q_OBJECT
public:
    EventChannel(Messenger& messenger, QString name, QObject* parent = nullptr);
    const QString& name() const { return m_name; }
    bool isListening() const;
    void listen(Json arguments = nullptr);
    void cancel(Json arguments = nullptr);
    // Host side convenience.
    void setStreamHandler(StreamHandler* handler) const;

Q_SIGNALS:
    void event(const tarvelin::Json& value);
    void error(const tarvelin::PlatformError& error);
    void done();

private:
    QPointer<Messenger> m_messenger;
    QString m_name;
};

} // namespace tarvelin

Q_DECLARE_METATYPE(tarvelin::Json)
