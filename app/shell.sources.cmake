list(APPEND APP_SOURCES app.cpp app.h main.cpp main.h)
