/*
 * Carries method calls and event-channel traffic between App and host in one process by posting
 * every delivery as a queued call on the Messenger, so nothing reaches the other side before its
 * sender returns. A method call pairs a PendingReply, owned by the awaiting coroutine, with a
 * shared MethodResult::State whose first answer is posted back and wakes the coroutine. Each event
 * channel has one EventChannelState, owned by the Messenger and held weakly by sinks and posted
 * work. Its generation number, raised by listen, cancel and endOfStream, lets stale sinks and
 * queued deliveries see that the listen they belong to is over.
 */
#include "platform/channels/channels.h"

#include <QCoro/QCoroSignal>

namespace tarvelin {

namespace {

// One answer as handed from the host to the awaiting call: value is filled only for Success, code
// and message only for Error.
struct Reply {
    enum class Kind { Success, Error, NotImplemented } kind = Kind::Success;
    Json value;
    QString code;
    QString message;
};

// Wakes the awaiting call when its reply arrives; owned by the awaiting coroutine.
class PendingReply : public QObject {
    Q_OBJECT
public:
    // Stores the answer before emitting, so the coroutine resumed by finished can read it through
    // reply().
    void finish(Reply reply) {
        m_reply = std::move(reply);
        Q_EMIT finished();
    }
    const Reply& reply() const { return m_reply; }
Q_SIGNALS:
    void finished();

private:
    Reply m_reply;
};

} // namespace

// Shared by every copy of a MethodResult. target is a QPointer, so an answer arriving after the
// awaiting coroutine was destroyed, and its PendingReply with it, reaches nobody.
struct MethodResult::State {
    QPointer<Messenger> messenger;
    QPointer<PendingReply> target;
    bool answered = false;

    void answer(Reply reply) {
        // Only the first answer counts; without a Messenger there is no object to post the answer
        // through, so it is discarded.
        if (answered || !messenger)
            return;
        answered = true;
        QPointer<PendingReply> to = target;
        // Posted rather than called, so the reply reaches the caller after the handler returns and
        // behind deliveries queued earlier.
        QMetaObject::invokeMethod(
            messenger.data(),
            [to, reply = std::move(reply)]() mutable {
                if (to)
                    to->finish(std::move(reply));
            },
            Qt::QueuedConnection);
    }
};

// handler is not owned; listener is the EventChannel currently listening, or null when none is.
struct Messenger::EventChannelState {
    StreamHandler* handler = nullptr;
    QPointer<EventChannel> listener;
    quint64 generation = 0;
};

// Recurses through arrays and objects (an object's elements are its values); a binary or discarded
// value at any depth refuses the whole value, e.g. [1, {"a": <binary>}].
bool isCodecValue(const Json& value) {
    switch (value.type()) {
    case Json::value_t::binary:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::array:
    case Json::value_t::object:
        for (const auto& element : value)
            if (!isCodecValue(element))
                return false;
        return true;
    default:
        return true;
    }
}

// A value the codec cannot carry becomes a bad_value error answer, which uses up the call's single
// answer.
void MethodResult::success(Json value) const {
    if (!isCodecValue(value)) {
        error(QStringLiteral("bad_value"), QStringLiteral("Value is not supported by the codec"));
        return;
    }
    m_state->answer({Reply::Kind::Success, std::move(value), {}, {}});
}

void MethodResult::error(const QString& code, const QString& message, Json) const {
    m_state->answer({Reply::Kind::Error, nullptr, code, message});
}

void MethodResult::notImplemented() const {
    m_state->answer({Reply::Kind::NotImplemented, nullptr, {}, {}});
}

Messenger::Messenger(QObject* parent)
    : QObject(parent) {}
Messenger::~Messenger() = default;

void Messenger::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void Messenger::setMethodCallHandler(const QString& channel, MethodCallHandler handler) {
    if (handler)
        m_methodHandlers.insert(channel, std::move(handler));
    else
        m_methodHandlers.remove(channel);
}

QCoro::Task<Json> Messenger::invokeMethod(QString channel, QString method, Json arguments) {
    if (!isCodecValue(arguments))
        throw InvalidArgumentError("Arguments of " + method.toStdString() +
                                   " are not supported by the codec");
    // The coroutine owns the PendingReply and State only points at it, so destroying the task
    // before the reply lands turns the posted finish into a no-op.
    auto pending = std::make_unique<PendingReply>();
    auto state = std::make_shared<MethodResult::State>();
    state->messenger = this;
    state->target = pending.get();
    // The handler is looked up when the posted work runs, so a handler set or removed before then
    // decides the outcome.
    post([this, channel, call = MethodCall{method, std::move(arguments)}, state] {
        const MethodResult result(state);
        const auto handler = m_methodHandlers.value(channel);
        if (handler)
            handler(call, result);
        else
            result.notImplemented();
    });
    // The signal is not missed: the posted work can only run, and emit finished, once this
    // coroutine has suspended here and control is back at the event loop.
    co_await qCoro(pending.get(), &PendingReply::finished);
    const Reply& reply = pending->reply();
    switch (reply.kind) {
    case Reply::Kind::Success:
        co_return reply.value;
    case Reply::Kind::Error:
        throw PlatformError(reply.code.toStdString(), reply.message.toStdString());
    case Reply::Kind::NotImplemented:
        break;
    }
    throw NotImplementedError("No implementation found for method " + method.toStdString() +
                              " on channel " + channel.toStdString());
}

// Creates a channel's state on first use and keeps it for the Messenger's lifetime, so handler,
// listener and sinks meet on one object whatever order they arrive in.
std::shared_ptr<Messenger::EventChannelState> Messenger::eventChannel(const QString& name) {
    auto& state = m_eventChannels[name];
    if (!state)
        state = std::make_shared<EventChannelState>();
    return state;
}

void Messenger::setStreamHandler(const QString& channel, StreamHandler* handler) {
    eventChannel(channel)->handler = handler;
}

// Checked here and again at delivery, because a cancel or a new listen may raise the generation
// while the event is queued. Example: a sink from the listen that set generation 3 sends after
// cancel raised it to 4; the event is dropped.
void EventSink::success(Json event) const {
    const auto state = m_state.lock();
    if (!m_messenger || !state || !state->listener || state->generation != m_generation)
        return;
    // An event the codec cannot carry is dropped without telling either side.
    if (!isCodecValue(event))
        return;
    const std::weak_ptr<Messenger::EventChannelState> weak = state;
    const quint64 generation = m_generation;
    // Captured weakly, so a queued event does not keep a channel's state alive.
    m_messenger->post([weak, generation, event = std::move(event)] {
        const auto s = weak.lock();
        if (s && s->listener && s->generation == generation)
            Q_EMIT s->listener->event(event);
    });
}

void EventSink::error(const QString& code, const QString& message, Json) const {
    const auto state = m_state.lock();
    if (!m_messenger || !state || !state->listener || state->generation != m_generation)
        return;
    const std::weak_ptr<Messenger::EventChannelState> weak = state;
    const quint64 generation = m_generation;
    m_messenger->post([weak, generation, code, message] {
        const auto s = weak.lock();
        if (s && s->listener && s->generation == generation)
            Q_EMIT s->listener->error(PlatformError(code.toStdString(), message.toStdString()));
    });
}

void EventSink::endOfStream() const {
    const auto state = m_state.lock();
    if (!m_messenger || !state || !state->listener || state->generation != m_generation)
        return;
    const std::weak_ptr<Messenger::EventChannelState> weak = state;
    const quint64 generation = m_generation;
    m_messenger->post([weak, generation] {
        const auto s = weak.lock();
        if (s && s->listener && s->generation == generation) {
            // The listener is copied before it is cleared and the generation raised, so events
            // queued behind this one are dropped and a second endOfStream from the same sink finds
            // the generation changed.
            QPointer<EventChannel> listener = s->listener;
            s->listener = nullptr;
            ++s->generation;
            Q_EMIT listener->done();
        }
    });
}

EventChannel::EventChannel(Messenger& messenger, QString name, QObject* parent)
    : QObject(parent)
    , m_messenger(&messenger)
    , m_name(std::move(name)) {}

bool EventChannel::isListening() const {
    return m_messenger && m_messenger->eventChannel(m_name)->listener == this;
}

void EventChannel::setStreamHandler(StreamHandler* handler) const {
    if (m_messenger)
        m_messenger->setStreamHandler(m_name, handler);
}

// A second listen from the same channel is ignored. Another EventChannel of the same name that was
// listening is replaced without a done signal; its sink goes stale through the new generation.
void EventChannel::listen(Json arguments) {
    if (!m_messenger || isListening())
        return;
    const auto state = m_messenger->eventChannel(m_name);
    state->listener = this;
    const quint64 generation = ++state->generation;
    const EventSink sink(m_messenger, state, generation);
    const std::weak_ptr<Messenger::EventChannelState> weak = state;
    // onListen runs only if no cancel or other listen changed the generation before this work is
    // delivered.
    m_messenger->post([weak, generation, sink, arguments = std::move(arguments)] {
        const auto s = weak.lock();
        if (s && s->handler && s->generation == generation)
            s->handler->onListen(arguments, sink);
    });
}

// Only the listening channel can cancel. Clearing listener and raising generation at once stops
// events already queued, before the host's onCancel runs.
void EventChannel::cancel(Json arguments) {
    if (!isListening())
        return;
    const auto state = m_messenger->eventChannel(m_name);
    state->listener = nullptr;
    ++state->generation;
    const std::weak_ptr<Messenger::EventChannelState> weak = state;
    m_messenger->post([weak, arguments = std::move(arguments)] {
        const auto s = weak.lock();
        if (s && s->handler)
            s->handler->onCancel(arguments);
    });
}

} // namespace tarvelin

#include "channels.moc"
