// Renders an SVG file into a square PNG: make_icon <in.svg> <out.png> <side>.
// Used for the app icon (assets/tarvelin_icon.png), drawn as tools/make_icon/tarvelin_icon.svg.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

// Checks the side, renders the SVG onto a transparent square of that size and saves it; bad
// arguments exit with 2, an unreadable SVG or failed write with 1.
int main(int argc, char* argv[]) {
    // Must be set before QGuiApplication is constructed, so the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_icon <in.svg> <out.png> <side>\n");
        return 2;
    }
    bool ok = false;
    const int side = QString::fromLocal8Bit(argv[3]).toInt(&ok);
    // toInt rejects text such as "64px", which leaves ok false and is refused like an out-of-range
    // size.
    if (!ok || side < 16 || side > 4096) {
        std::fprintf(stderr, "make_icon: the side must be a number from 16 to 4096\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "make_icon: cannot read %s\n", argv[1]);
        return 1;
    }
    // The transparent fill keeps areas the SVG leaves unpainted transparent in the PNG.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter is scoped so it finishes drawing before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
