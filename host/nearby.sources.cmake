list(APPEND HOST_SOURCES nearby_bridge.cpp nearby_bridge.h bluetooth_settings.cpp
     bluetooth_settings.h)
list(APPEND HOST_LIBS platform_radio platform_preferences)
