// Renders an SVG file to a PNG of its own size, or of the given square size
// (build tool for Skins/ and the program's icon).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: corvid_svg2png input.svg output.png [size]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "corvid_svg2png: cannot read %s\n", argv[1]);
        return 1;
    }
    QSize size = renderer.defaultSize();
    if (size.isEmpty()) size = QSize(16, 16);
    if (argc == 4) {
        const int side = std::atoi(argv[3]);
        if (side <= 0 || side > 4096) {
            std::fprintf(stderr, "corvid_svg2png: bad size %s\n", argv[3]);
            return 2;
        }
        size = QSize(side, side);
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
