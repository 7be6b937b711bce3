list(APPEND APP_SOURCES
  features/history/game_review_screen.cpp
  features/history/history_parts.cpp features/history/history_parts.h
  features/history/history_screen.cpp features/history/history_screen.h)
foreach(icon cross dash first history last next previous trophy warning)
  list(APPEND APP_RESOURCES features/history/icons/${icon}.svg)
endforeach()
