list(APPEND APP_SOURCES
  features/history/game_review_screen.cpp
  features/history/history_parts.cpp features/history/history_parts.h
  features/history/history_screen.cpp features/history/history_screen.h)
foreach(icon copy copy_position cross dash first flip history last next previous save trophy
             warning)
  list(APPEND APP_RESOURCES features/history/icons/${icon}.svg)
endforeach()
