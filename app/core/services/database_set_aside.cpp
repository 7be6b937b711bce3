#include "app/core/services/database_set_aside.h"

#include "platform/base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <utility>

namespace tarvelin {

namespace {

// The files SQLite may keep beside a database, named by their suffix.
const QStringList JournalSuffixes{QStringLiteral("-journal"), QStringLiteral("-wal"),
                                  QStringLiteral("-shm")};

// The first free name for the set-aside file and its journals.
QString freeName(const QFileInfo& file, const QDate& date) {
    const QString stem = file.completeBaseName() + QStringLiteral(".damaged-") +
                         date.toString(QStringLiteral("yyyy-MM-dd"));
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    for (int n = 1;; ++n) {
        const QString name = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + suffix;
        const QString path = file.dir().filePath(name);
        bool taken = QFileInfo::exists(path);
        for (const QString& journal : JournalSuffixes)
            taken = taken || QFileInfo::exists(path + journal);
        if (!taken)
            return path;
    }
}

} // namespace

QString setDatabaseAside(const QString& path, const QDate& date) {
    const QFileInfo file(path);
    if (!file.exists())
        throw StateError("Файл базы данных не найден: " + path.toStdString());
    const QString target = freeName(file, date);
    QList<std::pair<QString, QString>> moves{{path, target}};
    for (const QString& journal : JournalSuffixes)
        if (QFileInfo::exists(path + journal))
            moves.append({path + journal, target + journal});
    QList<std::pair<QString, QString>> done;
    for (const auto& [from, to] : moves) {
        if (!QFile::rename(from, to)) {
            // Back to where they were: a file without its journal would lose what it holds.
            for (auto it = done.crbegin(); it != done.crend(); ++it)
                QFile::rename(it->second, it->first);
            throw StateError("Не удалось переименовать файл " + from.toStdString() + " в " +
                             to.toStdString());
        }
        done.append({from, to});
    }
    return target;
}

} // namespace tarvelin
