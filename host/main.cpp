#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelin"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tarvelin"));
    window.resize(1100, 760);
    window.show();
    return QApplication::exec();
}
