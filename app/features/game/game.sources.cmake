list(APPEND APP_SOURCES
  features/game/game_screen.cpp features/game/game_screen.h
  features/game/game_screen_state.cpp features/game/game_screen_state.h)
foreach(icon bluetooth_off flag handshake_filled handshake_outlined lightning send)
  list(APPEND APP_RESOURCES assets/icons/${icon}.svg)
endforeach()
