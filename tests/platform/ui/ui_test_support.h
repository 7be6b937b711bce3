#pragma once

#include "platform/ui/navigator.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEvent>
#include <QTest>
#include <memory>
#include <optional>

namespace tarvelin::test {

// Where a test keeps the result of a task it started without awaiting it.
template <typename T> using Slot = std::shared_ptr<std::optional<T>>;

template <typename T> Slot<T> makeSlot() {
    return std::make_shared<std::optional<T>>();
}

// Awaits task and stores its result in slot; the slot stays empty while the task is pending.
template <typename T> QCoro::Task<> record(QCoro::Task<T> task, Slot<T> slot) {
    *slot = co_await std::move(task);
}

// Delivers what is posted (queued answers, then deferred deletions), also what that posts in
// turn a few levels deep, without waiting for time to pass.
inline void deliverPosted() {
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Types text into w one key press per code point (QTest::keyClicks accepts only ASCII).
inline void typeText(QWidget* w, const QString& text) {
    for (char32_t codePoint : text.toUcs4()) {
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString::fromUcs4(&codePoint, 1),
                            Qt::NoModifier);
    }
}

// The button with this text under root, or null.
template <typename T = QAbstractButton>
T* buttonWithText(const QWidget* root, const QString& text) {
    const QList<T*> buttons = root->findChildren<T*>();
    for (T* button : buttons) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// A shown navigator of this size with root as its only screen; modals and notices appear and
// go at once.
inline std::unique_ptr<Navigator> shownNavigator(Screen* root, QSize size) {
    auto nav = std::make_unique<Navigator>();
    nav->setAnimated(false);
    nav->resize(size);
    nav->setRoot(root);
    nav->show();
    return nav;
}

} // namespace tarvelin::test
