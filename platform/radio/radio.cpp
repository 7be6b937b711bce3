/*
 * Defines the constructors of the shared remote-device classes and how a discovered service owns
 * its characteristics: it holds them by unique_ptr and hands out raw pointers to them.
 */
#include "platform/radio/radio.h"

namespace tarvelin::radio {

Characteristic::Characteristic(QUuid uuid, int properties, Service* service)
    : m_uuid(uuid)
    , m_properties(properties)
    , m_service(service) {}

Service::Service(QUuid uuid, bool primary)
    : m_uuid(uuid)
    , m_primary(primary) {}

Service::~Service() = default;

QList<Characteristic*> Service::characteristics() const {
    QList<Characteristic*> list;
    for (const auto& characteristic : m_characteristics)
        list.append(characteristic.get());
    return list;
}

// Replacing the vector destroys the previous characteristics, so pointers from an earlier
// characteristics() call no longer point at live objects.
void Service::setCharacteristics(std::vector<std::unique_ptr<Characteristic>> characteristics) {
    m_characteristics = std::move(characteristics);
}

Peripheral::Peripheral(QUuid identifier, QObject* parent)
    : QObject(parent)
    , m_identifier(identifier) {}

Central::Central(QUuid identifier, QObject* parent)
    : QObject(parent)
    , m_identifier(identifier) {}

} // namespace tarvelin::radio
