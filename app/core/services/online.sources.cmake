list(APPEND APP_SOURCES core/services/online_service.cpp core/services/online_service.h)
