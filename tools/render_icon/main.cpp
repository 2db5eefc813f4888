// corvane-render-icon SVG THEME_DIR NAME SIZE...: draws the icon at each size into
// THEME_DIR/SIZExSIZE/apps/NAME.png, for the icon theme's bitmap folders. Used by the build only.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Returns 2 for bad arguments and 1 when the picture cannot be read or an icon cannot be written.
// Sizes are handled in order, so icons written before a failure stay on disk.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: corvane-render-icon SVG THEME_DIR NAME SIZE...\n", stderr);
        return 2;
    }
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "corvane-render-icon: %s is no SVG picture\n", argv[1]);
        return 1;
    }
    const QString theme = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        // toInt refuses trailing text such as "48px". The upper bound limits one image to 4096 *
        // 4096 * 4 bytes, or 64 MiB.
        if (!ok || size < 1 || size > 4096) {
            std::fprintf(stderr, "corvane-render-icon: %s is no size\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, which would show wherever the picture paints
        // nothing.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // Painting must be finished before the image is saved.
        painter.end();
        // Both %2 marks take the same number, so size 48 gives THEME_DIR/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "corvane-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
