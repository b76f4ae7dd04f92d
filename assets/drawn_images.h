// What both image tools share: each draws its program's images with QPainter and writes
// them as PNG files into the folder named on its command line, at build time.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <functional>
#include <initializer_list>

// A transparent canvas to draw one image on.
inline QImage blankImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

struct DrawnImage {
    const char* name; // file name in the output folder
    std::function<QImage()> draw;
};

// The tool's main: 2 on a wrong command line, 1 when the folder or a file cannot be
// written (with the reason on stderr), 0 when every image is written.
inline int writeDrawnImages(int argc, char** argv, std::initializer_list<DrawnImage> images) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    for (const auto& image : images) {
        const QString path = folder + "/" + image.name;
        if (!image.draw().save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
