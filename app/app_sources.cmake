# The App library: everything above the chess core and the platform layer.
tarvelin_qt_library(App SHARED
  SOURCES
    app_engine.cpp app_engine.h
    core/models/app_settings.cpp core/models/app_settings.h
    core/models/game_mode.cpp core/models/game_mode.h
    core/models/game_record.cpp core/models/game_record.h
    core/models/player_profile.cpp core/models/player_profile.h
    core/services/app_controller.cpp core/services/app_controller.h
    core/services/rating.cpp core/services/rating.h
    core/services/storage_service.cpp core/services/storage_service.h
  LIBS
    platform_base platform_channels platform_preferences platform_sql
    Qt6::Core QCoro6::Core)
