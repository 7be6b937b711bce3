list(APPEND APP_SOURCES features/settings/settings_screen.cpp features/settings/settings_screen.h)
