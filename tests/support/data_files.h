#pragma once

// Files of an App's data folder as tests look at them from outside.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>

namespace tarvelin::test {

// The SHA-256 of a file's bytes; empty when it cannot be read.
inline QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Puts size bytes of fill where the App keeps its database under dataDir, so that opening it
// fails as "not a database". Returns the file's path, or an empty text when it could not be
// written.
inline QString writeDamagedDatabase(const QString& dataDir, qsizetype size, char fill) {
    if (!QDir(dataDir).mkpath(QStringLiteral("databases"))) {
        return {};
    }
    const QString path = QDir(dataDir).filePath(QStringLiteral("databases/tarvelin.sqlite3"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, fill)) != size) {
        return {};
    }
    return path;
}

} // namespace tarvelin::test
