/*
 * Function-local statics give one scheduler and one BlueZ radio on the system bus, each built on
 * its first call.
 */
#include "platform/radio/system_radio.h"

#include "platform/radio/bluez_radio.h"

namespace tarvelin::radio {

Scheduler& systemScheduler() {
    static QtScheduler scheduler;
    return scheduler;
}

Radio& systemRadio() {
    static BluezRadio radio(QDBusConnection::systemBus());
    return radio;
}

} // namespace tarvelin::radio
