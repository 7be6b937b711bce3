list(APPEND APP_SOURCES
  features/lobby/lobby_parts.cpp features/lobby/lobby_parts.h
  features/lobby/lobby_screen.cpp features/lobby/lobby_screen.h
  features/lobby/lobby_screen_state.cpp features/lobby/lobby_screen_state.h)
