list(APPEND HOST_SOURCES app_delegate.cpp app_delegate.h main_window.cpp main_window.h)
