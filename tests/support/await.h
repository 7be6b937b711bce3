#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

// Test-side blocking wait for a coroutine. QCoro::waitFor never returns when the task throws;
// this one runs a local event loop until the task finishes and rethrows its exception.
namespace tarvelin::test {

namespace detail {

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error,
                      bool& done, QEventLoop& loop) {
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> runVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done,
                             QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

template <typename T> T await(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::runVoid(std::move(task), error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto runner = detail::runInto(std::move(task), result, error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

// Delivers posted events (channel traffic, queued signals) until none are left.
inline void settle() {
    struct Counter : QObject {
        bool eventFilter(QObject*, QEvent*) override {
            ++count;
            return false;
        }
        long count = 0;
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    do {
        counter.count = 0;
        QCoreApplication::sendPostedEvents();
    } while (counter.count > 0);
    QCoreApplication::instance()->removeEventFilter(&counter);
}

} // namespace tarvelin::test
