// What both image tools share: each draws its program's images with QPainter and writes
// them as PNG files into the folder named on its command line, at build time, and its
// program's icon at the sizes the build asks for, laid out as the hicolor icon theme.
#pragma once

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

// A transparent canvas to draw one image on.
inline QImage blankImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A program icon is painted on a square of this many points; every size is painted anew
// with the painter scaled, so a 16 px icon gets pixels of its own instead of a blurred
// copy of a big one.
constexpr int kIconDesignSize = 128;
constexpr int kMaxIconSize = 1024;

using IconPainter = void (*)(QPainter&);

inline QImage iconImage(IconPainter paint, int size) {
    QImage image = blankImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double scale = static_cast<double>(size) / kIconDesignSize;
    p.scale(scale, scale);
    paint(p);
    return image;
}

struct DrawnImage {
    const char* name; // file name in the output folder
    std::function<QImage()> draw;
};

inline bool saveImage(const QImage& image, const QString& folder, const QString& name) {
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", folder.toLocal8Bit().constData());
        return false;
    }
    const QString path = folder + "/" + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    return true;
}

// The tool's main. Command line: <output folder> [<icon name> <size>...]; with an icon
// name, `icon` is also written as hicolor/<size>x<size>/apps/<icon name>.png for each
// size. 2 on a wrong command line, 1 when a folder or a file cannot be written (with the
// reason on stderr), 0 when every image is written.
inline int writeDrawnImages(int argc, char** argv, std::initializer_list<DrawnImage> images,
                            IconPainter icon = nullptr) {
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) {
        int size = 0;
        const char* end = argv[i] + std::strlen(argv[i]);
        const auto [ptr, ec] = std::from_chars(argv[i], end, size);
        if (ec != std::errc() || ptr != end || size < 1 || size > kMaxIconSize) {
            sizes.clear();
            break;
        }
        sizes.push_back(size);
    }
    const bool iconAsked = argc > 2;
    if (argc < 2 || (iconAsked && (icon == nullptr || sizes.empty()))) {
        std::fprintf(stderr, "usage: %s <output folder>%s\n", argv[0],
                     icon != nullptr ? " [<icon name> <size>...]" : "");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (const auto& image : images) {
        if (!saveImage(image.draw(), folder, image.name)) {
            return 1;
        }
    }
    const QString iconFile = iconAsked ? QString::fromLocal8Bit(argv[2]) + ".png" : QString();
    for (int size : sizes) {
        const QString theme = QString("%1/hicolor/%2x%2/apps").arg(folder).arg(size);
        if (!saveImage(iconImage(icon, size), theme, iconFile)) {
            return 1;
        }
    }
    return 0;
}
