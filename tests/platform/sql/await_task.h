#pragma once

#include "platform/base/errors.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarvelin::test {

namespace detail {

struct Waiting {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Waiting> waiting,
                         std::shared_ptr<std::optional<T>> result) {
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        waiting->error = std::current_exception();
    }
    waiting->done = true;
    waiting->loop.quit();
}

inline QCoro::Task<void> settle(QCoro::Task<void> task, std::shared_ptr<Waiting> waiting) {
    try {
        co_await std::move(task);
    } catch (...) {
        waiting->error = std::current_exception();
    }
    waiting->done = true;
    waiting->loop.quit();
}

inline void runUntilDone(const std::shared_ptr<Waiting>& waiting) {
    if (!waiting->done) {
        // A safety net against a hung test, not a timing assumption.
        QTimer::singleShot(60'000, &waiting->loop, &QEventLoop::quit);
        waiting->loop.exec();
    }
    if (!waiting->done)
        throw std::runtime_error("the task did not complete within a minute");
    if (waiting->error)
        std::rethrow_exception(waiting->error);
}

} // namespace detail

// Runs the event loop until the task completes; returns its result or rethrows its exception
// (QCoro::waitFor would wait forever on a task that throws).
template <typename T> T awaitTask(QCoro::Task<T> task) {
    auto waiting = std::make_shared<detail::Waiting>();
    auto result = std::make_shared<std::optional<T>>();
    detail::settle(std::move(task), waiting, result);
    detail::runUntilDone(waiting);
    return std::move(**result);
}

inline void awaitTask(QCoro::Task<void> task) {
    auto waiting = std::make_shared<detail::Waiting>();
    detail::settle(std::move(task), waiting);
    detail::runUntilDone(waiting);
}

// The exception of type E that `action` throws, or nullopt when it completes.
template <typename E, typename F> std::optional<E> failureOf(F&& action) {
    try {
        action();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// The message of the tarvelin::Error that `action` throws, or an empty text when it completes.
template <typename F> QString failureMessage(F&& action) {
    try {
        action();
    } catch (const Error& error) {
        return QString::fromStdString(error.message());
    }
    return {};
}

} // namespace tarvelin::test
