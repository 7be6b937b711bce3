list(APPEND APP_SOURCES
  core/services/game_transport.cpp core/services/game_transport.h
  core/services/nearby_transport.cpp core/services/nearby_transport.h)
