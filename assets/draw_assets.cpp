// Draws the phone app's images into PNG files: run by the build, which compiles the files
// into the app as a Qt resource. Usage: ampryx-draw-assets <output folder>.
//
// Everything is drawn at twice the size the pad lays it out in (a channel button is 102 x
// 37 points), so the images stay sharp on dense screens. No text is drawn: the pad puts
// its own labels under the buttons, and the build machine needs no fonts for this.
// The settings screens' marks (a pulse channel or not) and the route images (direct or
// relay) are drawn the same way, at twice their 30 x 30 point frames.
// On, off and pulse must be told apart at a glance, even by a colour-blind user: a lit
// green switch with the knob to the right, a dark grey switch with the knob to the left,
// an amber button with a lightning bolt.
#include "assets/drawn_images.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>

namespace {

constexpr int kButtonWidth = 204;
constexpr int kButtonHeight = 74;
constexpr double kButtonRadius = 24.0;

void drawButtonFace(QPainter& p, const QColor& top, const QColor& bottom, const QColor& rim) {
    const QRectF face(2, 2, kButtonWidth - 4, kButtonHeight - 4);
    QLinearGradient fill(face.topLeft(), face.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(rim, 3));
    p.setBrush(fill);
    p.drawRoundedRect(face, kButtonRadius, kButtonRadius);
}

// A slide switch in the middle of the button; `on` puts the knob right and lights it.
void drawSwitch(QPainter& p, bool on) {
    const QRectF track(kButtonWidth / 2.0 - 44, kButtonHeight / 2.0 - 18, 88, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? QColor(0x1b, 0x5e, 0x20) : QColor(0x30, 0x30, 0x30));
    p.drawRoundedRect(track, 18, 18);

    const double knobX = on ? track.right() - 18 : track.left() + 18;
    const QPointF centre(knobX, track.center().y());
    if (on) {
        QRadialGradient glow(centre, 30);
        glow.setColorAt(0, QColor(0xcc, 0xff, 0x90, 200));
        glow.setColorAt(1, QColor(0xcc, 0xff, 0x90, 0));
        p.setBrush(glow);
        p.drawEllipse(centre, 30, 30);
    }
    QRadialGradient knob(centre - QPointF(4, 4), 18);
    knob.setColorAt(0, on ? QColor(0xf4, 0xff, 0xe0) : QColor(0x9e, 0x9e, 0x9e));
    knob.setColorAt(1, on ? QColor(0x76, 0xff, 0x03) : QColor(0x61, 0x61, 0x61));
    p.setBrush(knob);
    p.drawEllipse(centre, 14, 14);
}

QImage openButton() {
    QImage image = blankImage(kButtonWidth, kButtonHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawButtonFace(p, QColor(0x66, 0xbb, 0x6a), QColor(0x2e, 0x7d, 0x32), QColor(0x1b, 0x5e, 0x20));
    drawSwitch(p, true);
    return image;
}

QImage closeButton() {
    QImage image = blankImage(kButtonWidth, kButtonHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawButtonFace(p, QColor(0x9e, 0x9e, 0x9e), QColor(0x61, 0x61, 0x61), QColor(0x42, 0x42, 0x42));
    drawSwitch(p, false);
    return image;
}

QImage trigger() {
    QImage image = blankImage(kButtonWidth, kButtonHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawButtonFace(p, QColor(0xff, 0xca, 0x28), QColor(0xff, 0x8f, 0x00), QColor(0xe6, 0x51, 0x00));
    // A lightning bolt: the channel closes for a moment and opens by itself.
    const double cx = kButtonWidth / 2.0;
    const QPolygonF bolt({{cx + 8, 8},
                          {cx - 16, 40},
                          {cx - 1, 40},
                          {cx - 8, 66},
                          {cx + 16, 32},
                          {cx + 1, 32},
                          {cx + 8, 8}});
    p.setPen(QPen(QColor(0x5d, 0x40, 0x37), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xff, 0xfd, 0xe7));
    p.drawPolygon(bolt);
    return image;
}

// The power symbol: a ring open at the top with a bar through the gap.
void drawPowerSymbol(QPainter& p, const QColor& colour) {
    const QPointF centre(kButtonWidth / 2.0, kButtonHeight / 2.0 + 2);
    const double r = 20;
    p.setPen(QPen(colour, 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 60 * 16, -300 * 16);
    p.drawLine(QPointF(centre.x(), centre.y() - r - 6), QPointF(centre.x(), centre.y() - 2));
}

QImage allOn() {
    QImage image = blankImage(kButtonWidth, kButtonHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawButtonFace(p, QColor(0x43, 0xa0, 0x47), QColor(0x1b, 0x5e, 0x20), QColor(0x0d, 0x3b, 0x10));
    drawPowerSymbol(p, QColor(0xf1, 0xf8, 0xe9));
    return image;
}

QImage allOff() {
    QImage image = blankImage(kButtonWidth, kButtonHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawButtonFace(p, QColor(0x75, 0x75, 0x75), QColor(0x37, 0x37, 0x37), QColor(0x21, 0x21, 0x21));
    drawPowerSymbol(p, QColor(0xef, 0x53, 0x50));
    return image;
}

QImage blankBackGround() {
    constexpr int width = 750;
    constexpr int height = 1334;
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, QColor(0xec, 0xef, 0xf1));
    fill.setColorAt(1, QColor(0xcf, 0xd8, 0xdc));
    p.fillRect(image.rect(), fill);
    // A faint grid, like a switchboard panel, so an empty pad does not look unloaded.
    p.setPen(QPen(QColor(0xb0, 0xbe, 0xc5, 60), 2));
    for (int y = 40; y < height; y += 40) {
        p.drawLine(0, y, width, y);
    }
    return image;
}

QImage blueArrow() {
    constexpr int width = 46;
    constexpr int height = 110;
    QImage image = blankImage(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(width / 2.0 - 6, 4);
    arrow.lineTo(width / 2.0 + 6, 4);
    arrow.lineTo(width / 2.0 + 6, height - 40);
    arrow.lineTo(width - 3, height - 40);
    arrow.lineTo(width / 2.0, height - 4);
    arrow.lineTo(3, height - 40);
    arrow.lineTo(width / 2.0 - 6, height - 40);
    arrow.closeSubpath();
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, QColor(0x90, 0xca, 0xf9));
    fill.setColorAt(1, QColor(0x15, 0x65, 0xc0));
    p.setPen(QPen(QColor(0x0d, 0x47, 0xa1), 2));
    p.setBrush(fill);
    p.drawPath(arrow);
    return image;
}

// The settings marks and route images sit in 30 x 30 point frames.
constexpr int kMarkSize = 60;

// A pulse channel's mark: a filled blue disc with a white tick.
QImage cellSelected() {
    QImage image = blankImage(kMarkSize, kMarkSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x0d, 0x47, 0xa1), 3));
    p.setBrush(QColor(0x1e, 0x88, 0xe5));
    p.drawEllipse(QRectF(4, 4, kMarkSize - 8, kMarkSize - 8));
    p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({{17, 31}, {26, 40}, {43, 21}}));
    return image;
}

// An on/off channel's mark: an empty grey ring, the same size, so the rows line up.
QImage cellNotSelected() {
    QImage image = blankImage(kMarkSize, kMarkSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x9e, 0x9e, 0x9e), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 5, kMarkSize - 10, kMarkSize - 10));
    return image;
}

// Direct mode: a house with the module's Wi-Fi waves above it, green.
QImage bendi() {
    QImage image = blankImage(kMarkSize, kMarkSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor green(0x2e, 0x7d, 0x32);
    p.setPen(QPen(green, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xc8, 0xe6, 0xc9));
    p.drawPolygon(QPolygonF({{8, 34}, {30, 16}, {52, 34}, {46, 34}, {46, 54}, {14, 54}, {14, 34}}));
    p.setBrush(Qt::NoBrush);
    const QPointF centre(30, 44);
    for (double r : {5.0, 11.0}) {
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setBrush(green);
    p.drawEllipse(centre, 2, 2);
    return image;
}

// Relay mode: a globe (the Internet between phone and module), blue.
QImage yuancheng() {
    QImage image = blankImage(kMarkSize, kMarkSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF globe(6, 6, kMarkSize - 12, kMarkSize - 12);
    p.setPen(QPen(QColor(0x0d, 0x47, 0xa1), 3));
    p.setBrush(QColor(0xbb, 0xde, 0xfb));
    p.drawEllipse(globe);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(globe.adjusted(globe.width() / 4, 0, -globe.width() / 4, 0));
    p.drawLine(QPointF(globe.center().x(), globe.top()),
               QPointF(globe.center().x(), globe.bottom()));
    p.drawLine(QPointF(globe.left(), globe.center().y()),
               QPointF(globe.right(), globe.center().y()));
    p.drawLine(QPointF(globe.left() + 5, globe.top() + 13),
               QPointF(globe.right() - 5, globe.top() + 13));
    p.drawLine(QPointF(globe.left() + 5, globe.bottom() - 13),
               QPointF(globe.right() - 5, globe.bottom() - 13));
    return image;
}

// The one-key screen's start button (256 x 42 points): a blue pill that the white title
// reads well on.
QImage addBgHover() {
    constexpr int width = 512;
    constexpr int height = 84;
    QImage image = blankImage(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face(2, 2, width - 4, height - 4);
    QLinearGradient fill(face.topLeft(), face.bottomLeft());
    fill.setColorAt(0, QColor(0x42, 0xa5, 0xf5));
    fill.setColorAt(1, QColor(0x15, 0x65, 0xc0));
    p.setPen(QPen(QColor(0x0d, 0x47, 0xa1), 3));
    p.setBrush(fill);
    p.drawRoundedRect(face, 16, 16);
    return image;
}

// The soft-AP list's picture (60 x 60 points): the relay module, a white box with its
// status light, under the Wi-Fi waves of its own access point.
QImage moduleWithAccessPoint() {
    constexpr int size = 120;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(0xe3, 0xf2, 0xfd));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x45, 0x5a, 0x64), 3));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(22, 58, 76, 48), 8, 8);
    p.setBrush(QColor(0x43, 0xa0, 0x47));
    p.drawEllipse(QPointF(38, 82), 6, 6);
    p.setBrush(QColor(0x90, 0xa4, 0xae));
    p.drawRoundedRect(QRectF(54, 74, 34, 16), 4, 4);
    p.setPen(QPen(QColor(0x15, 0x65, 0xc0), 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QPointF centre(60, 52);
    for (double r : {12.0, 24.0, 36.0}) {
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
    }
    return image;
}

// The program icon, in the pad's own picture language: the lit green "on" switch under
// the module's Wi-Fi waves, on a green tile like the on button's face. Painted on the
// icon square, for the window and for every size of the menu's icon; the strokes are
// thick enough to keep their shape at 16 px.
void paintProgramIcon(QPainter& p) {
    const QRectF tile(4, 4, 120, 120);
    QLinearGradient face(tile.topLeft(), tile.bottomLeft());
    face.setColorAt(0, QColor(0x66, 0xbb, 0x6a));
    face.setColorAt(1, QColor(0x2e, 0x7d, 0x32));
    p.setPen(QPen(QColor(0x1b, 0x5e, 0x20), 4));
    p.setBrush(face);
    p.drawRoundedRect(tile, 26, 26);

    // The waves rise from the module, a dot at the foot of the fan.
    const QPointF source(64, 66);
    p.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (double r : {18.0, 38.0}) {
        p.drawArc(QRectF(source.x() - r, source.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(source, 7, 7);

    // The switch, knob to the right and lit, as on the pad's on button.
    const QRectF track(26, 80, 76, 32);
    p.setBrush(QColor(0x1b, 0x5e, 0x20));
    p.drawRoundedRect(track, 16, 16);
    const QPointF knob(track.right() - 16, track.center().y());
    QRadialGradient glow(knob, 24);
    glow.setColorAt(0, QColor(0xcc, 0xff, 0x90, 220));
    glow.setColorAt(1, QColor(0xcc, 0xff, 0x90, 0));
    p.setBrush(glow);
    p.drawEllipse(knob, 24, 24);
    QRadialGradient lit(knob - QPointF(4, 4), 16);
    lit.setColorAt(0, QColor(0xf4, 0xff, 0xe0));
    lit.setColorAt(1, QColor(0x76, 0xff, 0x03));
    p.setBrush(lit);
    p.drawEllipse(knob, 12, 12);
}

// The window's icon.
QImage programIcon() {
    return iconImage(paintProgramIcon, kIconDesignSize);
}

} // namespace

int main(int argc, char** argv) {
    return writeDrawnImages(argc, argv,
                            {
                                {"openButton.png", openButton},
                                {"closeButton.png", closeButton},
                                {"trigger.png", trigger},
                                {"allOn.png", allOn},
                                {"allOff.png", allOff},
                                {"blankBackGround.png", blankBackGround},
                                {"blueArrow.png", blueArrow},
                                {"CellSelected.png", cellSelected},
                                {"CellNotSelected.png", cellNotSelected},
                                // Named without an extension, as the menu asks for them.
                                {"bendi", bendi},
                                {"yuancheng", yuancheng},
                                {"add_bg_hover.png", addBgHover},
                                // The name the screen asks for; the file itself is a PNG,
                                // which the image loader recognises by its content.
                                {"123321.jpg", moduleWithAccessPoint},
                                {"appIcon.png", programIcon},
                            },
                            paintProgramIcon);
}
