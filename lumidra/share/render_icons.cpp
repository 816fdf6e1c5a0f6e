// Renders the program icon into the PNG sizes of the hicolor icon theme:
//   render_icons ICON.svg OUTPUT_DIR  ->  OUTPUT_DIR/<N>x<N>/apps/lumidra.png

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

// Draws the SVG afresh at each listed size, so no PNG is scaled from another. Exit code 2 means
// wrong arguments, 1 an SVG that does not load or a PNG that cannot be saved; sizes written before
// a failed save stay on disk.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_icons ICON.svg OUTPUT_DIR\n");
        return 2;
    }
    // Must be set before the application object, which picks its platform plugin when built;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid())
        return 1;
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(side);
        QDir().mkpath(dir);
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        if (!image.save(dir + "/lumidra.png"))
            return 1;
    }
    return 0;
}
