#pragma once

// Helpers for tests that look at what the board view draws and act on it with the mouse.

#include "app/features/game/widgets/chess_board_widget.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>
#include <cstdlib>

namespace tarvelin::test {

inline bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// `above` painted with `opacity` over `below`.
inline QColor blend(QColor below, QColor above, qreal opacity) {
    return QColor::fromRgbF(below.redF() * (1 - opacity) + above.redF() * opacity,
                            below.greenF() * (1 - opacity) + above.greenF() * opacity,
                            below.blueF() * (1 - opacity) + above.blueF() * opacity);
}

// With TARVELIN_UI_RENDER_DIR set, pictures the tests check are also written there.
inline void keep(const QImage& image, const QString& name) {
    const QByteArray dir = qgetenv("TARVELIN_UI_RENDER_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(QString::fromLocal8Bit(dir));
    image.save(QDir(QString::fromLocal8Bit(dir)).filePath(name + QStringLiteral(".png")));
}

// A point of a screen cell, worked out from the widget's size alone: the board is the largest
// centred square, cut into eight equal columns and rows. fx, fy are fractions of a square.
inline QPointF cellPoint(const QWidget& board, int cell, qreal fx = 0.5, qreal fy = 0.5) {
    const qreal side = std::min(board.width(), board.height());
    const qreal left = (board.width() - side) / 2;
    const qreal top = (board.height() - side) / 2;
    const qreal s = side / 8;
    return {left + (cell % 8 + fx) * s, top + (cell / 8 + fy) * s};
}

inline QColor pixelAt(const QImage& image, QPointF point) {
    return image.pixelColor(point.toPoint());
}

inline void sendMouse(QWidget& w, QEvent::Type type, QPointF position, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
    QMouseEvent event(type, position, position, w.mapToGlobal(position), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

inline void press(QWidget& w, QPointF at) {
    sendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
}

inline void moveTo(QWidget& w, QPointF to) {
    sendMouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
}

inline void release(QWidget& w, QPointF at) {
    sendMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// A press at `from`, a move in a few steps to `to`, and a release there.
inline void dragAndDrop(QWidget& w, QPointF from, QPointF to) {
    press(w, from);
    for (int step = 1; step <= 4; ++step) {
        moveTo(w, from + (to - from) * step / 4.0 + QPointF(0, step == 4 ? 0 : 15));
    }
    release(w, to);
}

} // namespace tarvelin::test
