#include "platform/radio/system_radio.h"

#include "platform/radio/sim_radio.h"

namespace tarvelin::radio {

Scheduler& systemScheduler() {
    static QtScheduler scheduler;
    return scheduler;
}

Radio& systemRadio() {
    static SimAir air(systemScheduler());
    static SimHost& host = air.addHost(QStringLiteral("this machine"));
    return host;
}

} // namespace tarvelin::radio
