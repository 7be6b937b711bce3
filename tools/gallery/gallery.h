#pragma once

#include <QSize>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace tarvelin {
class AppEngine;
class ManualClock;
} // namespace tarvelin

// The screen gallery: every gallery_*.cpp file registers scenes; the gallery program renders
// each scene in both themes, narrow and wide, and writes PNG files.
namespace tarvelin::gallery {

// What one rendering of a scene gets: the theme and size to use, a fresh App engine with its
// own data folder, and save() to write a picture.
class Shot {
public:
    virtual ~Shot() = default;
    virtual bool dark() const = 0;
    virtual bool wide() const = 0;
    virtual QSize size() const = 0;
    virtual AppEngine& engine() = 0;
    // The time source of engine().
    virtual ManualClock& clock() = 0;
    // Shows the widget at size() under the theme (it becomes the shot's window content, owned
    // by the shot), lets it lay out and paint, and writes "<scene>-<state>-<theme>-<width>.png".
    virtual void save(QWidget* content, const QString& state) = 0;
};

// The window sizes of a rendering: narrow and wide.
inline std::vector<QSize> defaultSizes() {
    return {QSize(480, 900), QSize(1280, 860)};
}

struct Scene {
    QString name;
    std::function<void(Shot&)> render;
    std::vector<QSize> sizes = defaultSizes();
};

std::vector<Scene>& scenes();

// Gives w (shown in a shot's window) the focus the way the Tab key does, so that it shows its
// focus ring and is scrolled into view.
void focusByKeyboard(QWidget* w);

// Static registration: `static const gallery::Register reg("history", renderHistory);`
struct Register {
    Register(QString name, std::function<void(Shot&)> render,
             std::vector<QSize> sizes = defaultSizes()) {
        scenes().push_back({std::move(name), std::move(render), std::move(sizes)});
    }
};

} // namespace tarvelin::gallery
