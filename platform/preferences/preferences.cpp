#include "platform/preferences/preferences.h"

#include "platform/base/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tarvelin {

class FilePreferences::Store {
public:
    explicit Store(const QString& path)
        : settings(path, QSettings::IniFormat) {}
    QSettings settings;
};

FilePreferences::FilePreferences(QString filePath)
    : m_filePath(std::move(filePath))
    , m_store(std::make_unique<Store>(m_filePath)) {}

FilePreferences::~FilePreferences() = default;

QString FilePreferences::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/preferences.ini");
}

std::optional<QString> FilePreferences::getString(const QString& key) const {
    const QVariant value = m_store->settings.value(key);
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void FilePreferences::setString(const QString& key, const QString& value) {
    // QSettings keeps its first error for good, even one it meets while opening: after a failed
    // write the next one starts on a fresh store, so it succeeds once the file is writable again.
    if (m_store->settings.status() != QSettings::NoError) {
        m_store.reset();
        m_store = std::make_unique<Store>(m_filePath);
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    m_store->settings.setValue(key, value);
    m_store->settings.sync();
    if (m_store->settings.status() != QSettings::NoError)
        throw StateError("Не удалось сохранить настройки: " + m_filePath.toStdString());
}

void FilePreferences::remove(const QString& key) {
    m_store->settings.remove(key);
    m_store->settings.sync();
}

} // namespace tarvelin
