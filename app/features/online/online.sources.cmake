list(APPEND APP_SOURCES features/online/online_lobby_screen.cpp features/online/online_lobby_screen.h)
