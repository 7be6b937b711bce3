#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <memory>
#include <vector>

// The objects a role keeps for remote devices, by device path, at most a fixed number. Devices
// change their address over time, so a program running for hours meets ever new paths: a full
// table makes room for a new device by forgetting the one used least recently among those the
// role can spare (the role says which, e.g. none with a live link). Users hold the objects weakly
// (QPointer); a forgotten object is deleted once control is back in the event loop, after the
// reports already queued for it.

namespace tarvelin::radio::bluez {

// Keeps at most `Capacity` objects of type T, a QObject.
template <typename T, int Capacity> class DeviceTable {
public:
    // The object of a known device, without counting as a use; null for an unknown one.
    T* find(const QString& path) const {
        const auto it = m_entries.find(path);
        return it == m_entries.end() ? nullptr : it->second.object.get();
    }

    // The object of the device, counted as used now; made by `make(path)` when unknown. A full
    // table first forgets the least recently used object for which `spare(object)` is true, and
    // gives null when it may spare none.
    template <typename Make, typename Spare> T* use(const QString& path, Make make, Spare spare) {
        const quint64 now = ++m_uses;
        if (const auto it = m_entries.find(path); it != m_entries.end()) {
            it->second.lastUse = now;
            return it->second.object.get();
        }
        if (m_entries.size() >= std::size_t(Capacity) && !forgetLeastRecent(spare))
            return nullptr;
        Entry& entry = m_entries[path];
        entry.object = make(path);
        entry.lastUse = now;
        return entry.object.get();
    }

    // Every object, in path order: a copy of the list, so the caller may change the table.
    std::vector<T*> objects() const {
        std::vector<T*> all;
        all.reserve(m_entries.size());
        for (const auto& entry : m_entries)
            all.push_back(entry.second.object.get());
        return all;
    }

private:
    struct Entry {
        std::unique_ptr<T> object;
        quint64 lastUse = 0;
    };

    template <typename Spare> bool forgetLeastRecent(Spare spare) {
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (spare(*it->second.object) &&
                (oldest == m_entries.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        }
        if (oldest == m_entries.end())
            return false;
        oldest->second.object.release()->deleteLater();
        m_entries.erase(oldest);
        return true;
    }

    quint64 m_uses = 0;
    std::map<QString, Entry> m_entries;
};

} // namespace tarvelin::radio::bluez
