#pragma once

#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "platform/base/clock.h"
#include "support/await.h"

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

namespace tarvelin::fuzz {

// One started App with a profile, for a whole fuzzing run (each input works on it in turn, as
// one device would go through many games and lobbies).
struct AppWorld {
    explicit AppWorld(const char* programName) {
        static char name[64];
        qstrncpy(name, programName, sizeof name);
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        engine = std::make_unique<AppEngine>(dir.path(), clock);
        test::await(engine->start());
        test::await(engine->controller().createOrRenameProfile(QStringLiteral("Морвика")));
    }
    std::unique_ptr<QApplication> app;
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<AppEngine> engine;
};

} // namespace tarvelin::fuzz
