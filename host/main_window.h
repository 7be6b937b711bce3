#pragma once

#include <QMainWindow>

namespace tarvelin {

class AppView;
class Clock;

// The main window. awakeFromNib() puts the App's view into it, registers the platform plug-ins,
// attaches the host's nearby radio bridge to the App's channels and starts the App.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // The start-up wiring, once, after the window has its size and title. The App keeps its
    // data in dataDirectory (empty: the platform's locations).
    void awakeFromNib(const QString& dataDirectory, const Clock& clock);
    void awakeFromNib();

    AppView* appView() const { return m_view; }

    // The window as the main interface describes it: title, size and icon.
    static void applyMainInterface(MainWindow& window);

private:
    AppView* m_view = nullptr;
};

} // namespace tarvelin
