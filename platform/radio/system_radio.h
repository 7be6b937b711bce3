#pragma once

#include "platform/radio/radio.h"
#include "platform/radio/scheduler.h"

namespace tarvelin::radio {

// The scheduler of the program's event loop, created on first use.
Scheduler& systemScheduler();

// This machine's radio, created on first use. There is no hardware backend yet: the machine
// is a simulated host alone on its own air, so its roles power on and it finds nobody.
Radio& systemRadio();

} // namespace tarvelin::radio
