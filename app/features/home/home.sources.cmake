list(APPEND APP_SOURCES
  features/home/home_screen.cpp features/home/home_screen.h
  features/home/root_screen.cpp features/home/root_screen.h)
