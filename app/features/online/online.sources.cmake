list(APPEND APP_SOURCES
  features/online/online_lobby_screen.cpp features/online/online_lobby_screen.h
  features/online/online_lobby_screen_state.cpp features/online/online_lobby_screen_state.h)
foreach(icon cloud_done cloud_off search)
  list(APPEND APP_RESOURCES assets/icons/${icon}.svg)
endforeach()
