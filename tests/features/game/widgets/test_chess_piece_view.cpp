/*
 * Checks the piece images: each side, type and set must map to the expected asset name and
 * resource path, every image must exist as valid SVG and fill a reasonable share of its square, an
 * unrecognised set must fall back to the plain images, and white and black pieces must stay
 * distinct at 30 pixels. The render helper draws through the static ChessPieceView::paint onto a
 * transparent image, and inkOf measures the result, so most tests compare pixels rather than
 * widget state. The last test checks that a ChessPieceView widget draws the same pixels as paint
 * and follows size and opacity changes.
 */
#include "app/features/game/widgets/chess_piece_view.h"
#include "board_test_support.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// All six piece types, walked by the loops below; the order only decides the order in which
// failures are reported.
const std::array<PieceType, 6> kTypes{PieceType::king,   PieceType::queen,  PieceType::rook,
                                      PieceType::bishop, PieceType::knight, PieceType::pawn};

// Draws one piece into a size-by-size premultiplied ARGB image that starts fully transparent, so
// any alpha left afterwards comes from the piece; the painter is ended before the image is
// returned so all drawing is flushed into it.
QImage render(Piece piece, const QString& set, int size, qreal opacity = 1.0) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    ChessPieceView::paint(p, QRectF(0, 0, size, size), piece, set, opacity);
    p.end();
    return image;
}

// The median lightness (0..1) of the pixels the piece covers at least half, and the share of
// the square it covers.
std::pair<qreal, qreal> inkOf(const QImage& image) {
    // Lightness is gathered only from pixels with alpha of at least 0.5, while the coverage weight
    // adds every pixel's alpha, so antialiased edges count partly toward coverage but not toward
    // the median.
    std::vector<qreal> lightness;
    qreal weight = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            weight += c.alphaF();
            if (c.alphaF() >= 0.5) {
                lightness.push_back(c.lightnessF());
            }
        }
    }
    // Sorted so the element at size / 2 is taken as the median: with five samples that is index 2,
    // and with four it is also index 2, the higher of the middle pair; an image with no such
    // pixels reports 0.
    std::sort(lightness.begin(), lightness.end());
    const qreal median = lightness.empty() ? 0 : lightness[lightness.size() / 2];
    // Coverage is the summed alpha over the pixel count: an alpha total of 270 on a 30 by 30 image
    // gives 0.3.
    return {median, weight / (image.width() * image.height())};
}

} // namespace

class TestChessPieceView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void assetNames_data();
    void assetNames();
    void everyImageIsShipped_data();
    void everyImageIsShipped();
    void unknownSetUsesThePlainImages();
    void piecesAreTellApartAtTheSmallestSize_data();
    void piecesAreTellApartAtTheSmallestSize();
    void viewDrawsAtItsSizeAndOpacity();
};

void TestChessPieceView::assetNames_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("name");
    QTest::newRow("white king") << 0 << 0 << "classic"
                                << "assets/pieces/w_king.svg";
    QTest::newRow("black queen") << 1 << 1 << "classic"
                                 << "assets/pieces/b_queen.svg";
    QTest::newRow("outline black pawn") << 1 << 5 << "outline"
                                        << "assets/pieces/b2_pawn.svg";
    QTest::newRow("outline white knight") << 0 << 4 << "outline"
                                          << "assets/pieces/w2_knight.svg";
    QTest::newRow("unknown set") << 0 << 2 << "glass"
                                 << "assets/pieces/w_rook.svg";
    QTest::newRow("empty set") << 1 << 3 << ""
                               << "assets/pieces/b_bishop.svg";
    QTest::newRow("set names are exact") << 1 << 3 << "Outline"
                                         << "assets/pieces/b_bishop.svg";
}

void TestChessPieceView::assetNames() {
    QFETCH(int, side);
    QFETCH(int, type);
    QFETCH(QString, set);
    QFETCH(QString, name);
    // The integers are cast straight to the enums; the rows assume 0 is white, 1 black, and types
    // run king 0, queen 1, rook 2, bishop 3, knight 4, pawn 5.
    const Piece piece{static_cast<Side>(side), static_cast<PieceType>(type)};
    QCOMPARE(ChessPieceView::assetName(piece, set), name);
    // The resource path must be the asset name under the fixed resource prefix, so the two
    // functions have to stay in step; unknown, empty and differently capitalised set names all
    // fall back to the classic names.
    QCOMPARE(ChessPieceView::resourcePath(piece, set), QStringLiteral(":/tarvelin/") + name);
}

void TestChessPieceView::everyImageIsShipped_data() {
    QTest::addColumn<QString>("set");
    QTest::addColumn<int>("side");
    // Four rows, one per set and side; the test body walks all six types in each, which covers 24
    // images.
    for (const QString& set : {QStringLiteral("classic"), QStringLiteral("outline")}) {
        for (int side = 0; side < 2; ++side) {
            QTest::addRow("%s %s", qPrintable(set), side == 0 ? "white" : "black") << set << side;
        }
    }
}

// All 24 images are compiled in, are valid vector images and cover a fair part of their square.
void TestChessPieceView::everyImageIsShipped() {
    QFETCH(QString, set);
    QFETCH(int, side);
    for (PieceType type : kTypes) {
        const Piece piece{static_cast<Side>(side), type};
        const QString path = ChessPieceView::resourcePath(piece, set);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        // Existing in the resources is not enough: the renderer must also parse the file as SVG.
        QSvgRenderer renderer(path);
        QVERIFY2(renderer.isValid(), qPrintable(path));
        // Checked at a small and a large size; coverage must lie strictly between 15 and 75
        // percent at each, which rejects blank, tiny or square-filling images.
        for (int size : {30, 120}) {
            const auto [light, covered] = inkOf(render(piece, set, size));
            QVERIFY2(covered > 0.15 && covered < 0.75,
                     qPrintable(QStringLiteral("%1 at %2: %3").arg(path).arg(size).arg(covered)));
        }
    }
}

void TestChessPieceView::unknownSetUsesThePlainImages() {
    // A black knight is compared pixel for pixel: an unknown set name must draw exactly what
    // classic draws, while outline must differ somewhere.
    const Piece knight{Side::black, PieceType::knight};
    const QImage classic = render(knight, QStringLiteral("classic"), 64);
    QCOMPARE(render(knight, QStringLiteral("wood"), 64), classic);
    QVERIFY(render(knight, QStringLiteral("outline"), 64) != classic);
}

void TestChessPieceView::piecesAreTellApartAtTheSmallestSize_data() {
    QTest::addColumn<QString>("set");
    QTest::newRow("classic") << "classic";
    QTest::newRow("outline") << "outline";
}

// At 30 pixels, where the contour takes a large share, most of a white piece is still clearly
// lighter than the same black piece, and no two pieces of a set look the same.
void TestChessPieceView::piecesAreTellApartAtTheSmallestSize() {
    QFETCH(QString, set);
    // Every image drawn so far in this set, so each new one is compared with all earlier ones.
    std::vector<QImage> images;
    for (PieceType type : kTypes) {
        const QImage white = render({Side::white, type}, set, 30);
        const QImage black = render({Side::black, type}, set, 30);
        // White's median lightness must exceed black's by at least 0.2 on the 0..1 scale; for
        // example 0.85 against 0.30 gives 0.55 and passes.
        const qreal difference = inkOf(white).first - inkOf(black).first;
        QVERIFY2(difference >= 0.2, qPrintable(ChessPieceView::assetName({Side::white, type}, set) +
                                               QStringLiteral(" %1").arg(difference)));
        // Both colours of the current type join the list only after being compared, so the 12
        // images of a set end up pairwise different.
        for (const QImage& image : {white, black}) {
            for (const QImage& other : images) {
                QVERIFY(other != image);
            }
            images.push_back(image);
        }
    }
}

void TestChessPieceView::viewDrawsAtItsSizeAndOpacity() {
    // The widget takes the piece, a size in pixels and the set, and must size itself to that
    // square at once.
    ChessPieceView view({Side::white, PieceType::queen}, 56, QStringLiteral("classic"));
    QCOMPARE(view.sizeHint(), QSize(56, 56));
    QCOMPARE(view.size(), QSize(56, 56));
    const QImage full = view.grab().toImage();
    QCOMPARE(full.size(), QSize(56, 56));
    // Grabbing the widget must give exactly the pixels that calling paint directly gives at full
    // opacity.
    QCOMPARE(full, render({Side::white, PieceType::queen}, QStringLiteral("classic"), 56));

    view.setPieceOpacity(0.4);
    const QImage faint = view.grab().toImage();
    // A point the full-opacity queen covers almost opaquely; after opacity 0.4 its alpha must be
    // 0.4 within 0.03, so opacity scales the alpha of the drawn piece.
    const QPoint middle(28, 40);
    QVERIFY(full.pixelColor(middle).alphaF() > 0.95);
    QVERIFY(qAbs(faint.pixelColor(middle).alphaF() - 0.4) < 0.03);

    // Changing the piece size resizes the widget as well.
    view.setPieceSize(90);
    QCOMPARE(view.size(), QSize(90, 90));
}

QTEST_MAIN(TestChessPieceView)
#include "test_chess_piece_view.moc"
