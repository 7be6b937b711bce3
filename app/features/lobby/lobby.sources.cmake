list(APPEND APP_SOURCES features/lobby/lobby_screen.cpp features/lobby/lobby_screen.h)
