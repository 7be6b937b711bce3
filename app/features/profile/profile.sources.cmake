list(APPEND APP_SOURCES
  features/profile/profile_setup_screen.cpp features/profile/profile_setup_screen.h)
