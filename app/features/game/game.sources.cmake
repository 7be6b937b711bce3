list(APPEND APP_SOURCES features/game/game_screen_state.cpp features/game/game_screen_state.h)
