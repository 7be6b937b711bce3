#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace tarvelin {

// Key-value store of texts that survive process restarts.
class Preferences {
public:
    virtual ~Preferences() = default;
    // The text stored under key, or none.
    virtual std::optional<QString> getString(const QString& key) const = 0;
    // Stores value under key, replacing any earlier one; throws Error when it cannot be written.
    // A failed write does not affect later ones.
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;
};

// Preferences kept in one file (by default "preferences.ini" in the platform's config folder).
class FilePreferences final : public Preferences {
public:
    explicit FilePreferences(QString filePath = defaultFilePath());
    ~FilePreferences() override;
    static QString defaultFilePath();
    const QString& filePath() const { return m_filePath; }

    std::optional<QString> getString(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void remove(const QString& key) override;

private:
    class Store;
    QString m_filePath;
    std::unique_ptr<Store> m_store;
};

} // namespace tarvelin
