#pragma once

#include "platform/radio/radio.h"
#include "platform/radio/scheduler.h"

namespace tarvelin::radio {

// The scheduler of the program's event loop, created on first use.
Scheduler& systemScheduler();

// This machine's radio, created on first use: BlueZ on the system bus. Without a system bus,
// BlueZ or an adapter its roles report the state that says so (unsupported).
Radio& systemRadio();

} // namespace tarvelin::radio
