# The App library: everything above the chess core and the platform layer.
set(APP_SOURCES
  app_engine.cpp app_engine.h
  core/models/app_settings.cpp core/models/app_settings.h
  core/models/game_mode.cpp core/models/game_mode.h
  core/models/game_pgn.cpp core/models/game_pgn.h
  core/models/game_record.cpp core/models/game_record.h
  core/models/player_profile.cpp core/models/player_profile.h
  core/services/app_controller.cpp core/services/app_controller.h
  core/services/app_controller_scope.cpp core/services/app_controller_scope.h
  core/services/database_set_aside.cpp core/services/database_set_aside.h
  core/services/rating.cpp core/services/rating.h
  core/services/storage_service.cpp core/services/storage_service.h)
set(APP_LIBS
  chess platform_base platform_channels platform_preferences platform_sql platform_ui
  platform_feedback Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Svg Qt6::Network QCoro6::Core
  QCoro6::Network)
set(APP_RESOURCES)

# Each area adds its own files in a "<area>.sources.cmake" next to them: it appends paths
# relative to app/ to APP_SOURCES, and resource files (relative to app/) to APP_RESOURCES.
file(GLOB_RECURSE APP_SOURCE_LISTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.sources.cmake)
list(SORT APP_SOURCE_LISTS)
foreach(list_file IN LISTS APP_SOURCE_LISTS)
  include(${list_file})
endforeach()

tarvelin_qt_library(App SHARED SOURCES ${APP_SOURCES} LIBS ${APP_LIBS})
if(APP_RESOURCES)
  qt_add_resources(App "app_assets" PREFIX "/tarvelin" FILES ${APP_RESOURCES})
endif()
