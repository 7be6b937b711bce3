list(APPEND APP_SOURCES
  features/game/game_screen.cpp features/game/game_screen.h
  features/game/game_screen_state.cpp features/game/game_screen_state.h
  features/game/typed_move.cpp features/game/typed_move.h
  features/game/typed_move_field.cpp features/game/typed_move_field.h)
foreach(icon bluetooth_off flag handshake_filled handshake_outlined lightning send)
  list(APPEND APP_RESOURCES assets/icons/${icon}.svg)
endforeach()
