list(APPEND APP_SOURCES
  core/theme/app_theme.cpp core/theme/app_theme.h
  core/theme/theme_widgets.cpp core/theme/theme_widgets.h)
list(APPEND APP_RESOURCES
  assets/tarvelin_icon.png
  assets/icons/arrow_forward.svg
  assets/icons/bell.svg
  assets/icons/bluetooth.svg
  assets/icons/bluetooth_search.svg
  assets/icons/chevron_right.svg
  assets/icons/close.svg
  assets/icons/delete.svg
  assets/icons/edit.svg
  assets/icons/history.svg
  assets/icons/infinity.svg
  assets/icons/lock.svg
  assets/icons/person.svg
  assets/icons/person_search.svg
  assets/icons/play.svg
  assets/icons/play_arrow.svg
  assets/icons/radar.svg
  assets/icons/refresh.svg
  assets/icons/server.svg
  assets/icons/settings.svg
  assets/icons/timer.svg
  assets/icons/tune.svg
  assets/icons/warning.svg)
