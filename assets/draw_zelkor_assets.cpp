// Draws the PC tool's icons into PNG files: run by the build, which compiles the files
// into the tool as a Qt resource. Usage: zelkor-draw-assets <output folder>.
//
// Tree icons are drawn at 32 x 32 and shown at 16 x 16, toolbar images at 64 x 60 for
// buttons of 39 x 36, the output indicators and the pointer at twice the size they are
// shown at, so they stay sharp on dense screens. No text is drawn (the build
// machine needs no fonts). A board is always the same small green circuit board with a
// black relay on it, so the tree and the toolbar speak one picture language.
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

constexpr int kTreeSize = 32;
constexpr int kToolWidth = 64;
constexpr int kToolHeight = 60;
// The console's indicators are 45 x 43 on the form.
constexpr int kIndicatorWidth = 90;
constexpr int kIndicatorHeight = 86;
constexpr int kCursorSize = 64;

const QColor kBoardGreen(0x2e, 0x7d, 0x32);
const QColor kBoardRim(0x1b, 0x5e, 0x20);
const QColor kCopper(0xff, 0xca, 0x28);
const QColor kRelayBlack(0x26, 0x32, 0x38);
const QColor kTerminalBlue(0x15, 0x65, 0xc0);

// A relay board filling `r`: green board, copper traces, a relay block, a terminal strip.
void drawBoard(QPainter& p, const QRectF& r) {
    const double u = r.width() / 32.0;
    p.setPen(QPen(kBoardRim, 1.5 * u));
    p.setBrush(kBoardGreen);
    p.drawRoundedRect(r, 2.5 * u, 2.5 * u);
    p.setPen(QPen(kCopper, 1.2 * u));
    p.drawLine(QPointF(r.left() + 4 * u, r.bottom() - 5 * u),
               QPointF(r.right() - 4 * u, r.bottom() - 5 * u));
    p.drawLine(QPointF(r.left() + 4 * u, r.top() + 5 * u),
               QPointF(r.left() + 4 * u, r.bottom() - 5 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(kRelayBlack);
    p.drawRoundedRect(QRectF(r.left() + 8 * u, r.top() + 3 * u, 13 * u, r.height() - 11 * u),
                      1.5 * u, 1.5 * u);
    p.setBrush(kTerminalBlue);
    p.drawRect(QRectF(r.right() - 8 * u, r.top() + 3 * u, 5 * u, r.height() - 11 * u));
    p.setBrush(QColor(0xe0, 0xe0, 0xe0));
    for (double y = r.top() + 5 * u; y < r.bottom() - 9 * u; y += 4 * u) {
        p.drawEllipse(QPointF(r.right() - 5.5 * u, y), 1.2 * u, 1.2 * u);
    }
}

// Tree icon 130: one board. Also the root's picture while the list is empty.
QImage treeDevice() {
    QImage image = blankImage(kTreeSize, kTreeSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawBoard(p, QRectF(2, 5, 28, 22));
    return image;
}

// Tree icon 131: the root once it holds boards, a rack with two boards in it.
QImage treeRootFilled() {
    QImage image = blankImage(kTreeSize, kTreeSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x45, 0x5a, 0x64), 2));
    p.setBrush(QColor(0xb0, 0xbe, 0xc5));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 3, 3);
    drawBoard(p, QRectF(4, 3, 24, 12));
    drawBoard(p, QRectF(4, 17, 24, 12));
    return image;
}

QImage toolImage() {
    return blankImage(kToolWidth, kToolHeight);
}

// A round badge at the lower right of a toolbar image.
void drawBadge(QPainter& p, const QColor& fill) {
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(fill);
    p.drawEllipse(QPointF(46, 42), 15, 15);
}

QImage toolAdd() {
    QImage image = toolImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawBoard(p, QRectF(4, 6, 44, 34));
    drawBadge(p, QColor(0x43, 0xa0, 0x47));
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(46, 34), QPointF(46, 50));
    p.drawLine(QPointF(38, 42), QPointF(54, 42));
    return image;
}

QImage toolEdit() {
    QImage image = toolImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawBoard(p, QRectF(4, 6, 44, 34));
    // A pencil lying across the lower right corner.
    p.save();
    p.translate(44, 40);
    p.rotate(-45);
    p.setPen(QPen(QColor(0x5d, 0x40, 0x37), 1.5));
    p.setBrush(QColor(0xff, 0xb3, 0x00));
    p.drawRect(QRectF(-14, -5, 24, 10));
    p.setBrush(QColor(0xf4, 0x8f, 0xb1));
    p.drawRect(QRectF(10, -5, 6, 10));
    p.setBrush(QColor(0xff, 0xe0, 0xb2));
    p.drawPolygon(QPolygonF({{-14, -5}, {-24, 0}, {-14, 5}}));
    p.setBrush(QColor(0x26, 0x32, 0x38));
    p.drawPolygon(QPolygonF({{-20, -2}, {-24, 0}, {-20, 2}}));
    p.restore();
    return image;
}

// A plug (left) and a socket (right); `joined` pushes the plug home.
void drawPlug(QPainter& p, bool joined) {
    const double gap = joined ? 0 : 12;
    const QColor body = joined ? QColor(0x2e, 0x7d, 0x32) : QColor(0x75, 0x75, 0x75);
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2, 30), QPointF(14 - gap / 2, 30));
    p.drawLine(QPointF(50 + gap / 2, 30), QPointF(62, 30));
    p.setPen(QPen(QColor(0x26, 0x32, 0x38), 2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(12 - gap / 2, 18, 16, 24), 4, 4);
    p.drawRoundedRect(QRectF(36 + gap / 2, 16, 16, 28), 4, 4);
    p.setPen(QPen(QColor(0xcf, 0xd8, 0xdc), 4, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(28 - gap / 2, 24), QPointF(36 - gap / 2 + (joined ? 4 : 0), 24));
    p.drawLine(QPointF(28 - gap / 2, 36), QPointF(36 - gap / 2 + (joined ? 4 : 0), 36));
}

QImage toolConnect() {
    QImage image = toolImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawPlug(p, true);
    return image;
}

QImage toolDisconnect() {
    QImage image = toolImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawPlug(p, false);
    // A red slash through the gap.
    p.setPen(QPen(QColor(0xe5, 0x39, 0x35), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(38, 8), QPointF(26, 52));
    return image;
}

// The letter i drawn as a dot and a bar in a blue disc.
QImage toolAbout() {
    QImage image = toolImage();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 4, 0, 56);
    fill.setColorAt(0, QColor(0x64, 0xb5, 0xf6));
    fill.setColorAt(1, QColor(0x15, 0x65, 0xc0));
    p.setPen(QPen(QColor(0x0d, 0x47, 0xa1), 2));
    p.setBrush(fill);
    p.drawEllipse(QPointF(32, 30), 25, 25);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 17), 4.5, 4.5);
    p.drawRoundedRect(QRectF(28, 25, 8, 20), 2, 2);
    return image;
}

// The program icon: a relay's open contact and its coil on a dark blue tile. Painted on
// the icon square, for the window and for every size of the menu's icon.
void paintProgramIcon(QPainter& p) {
    QLinearGradient fill(0, 0, 0, kIconDesignSize);
    fill.setColorAt(0, QColor(0x1e, 0x88, 0xe5));
    fill.setColorAt(1, QColor(0x0d, 0x47, 0xa1));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
    const QPen line(Qt::white, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    // Contact: two terminals and a lever lifted away from the right one.
    p.drawLine(QPointF(16, 44), QPointF(40, 44));
    p.drawLine(QPointF(88, 44), QPointF(112, 44));
    p.drawLine(QPointF(40, 44), QPointF(84, 22));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(40, 44), 4, 4);
    p.drawEllipse(QPointF(88, 44), 4, 4);
    // Coil below, tied to the lever by a dashed line.
    p.setBrush(QColor(0xff, 0xca, 0x28));
    p.drawRect(QRectF(40, 78, 48, 26));
    p.setPen(QPen(Qt::white, 4, Qt::DashLine));
    p.drawLine(QPointF(64, 34), QPointF(64, 76));
}

// The window's icon.
QImage programIcon() {
    return iconImage(paintProgramIcon, kIconDesignSize);
}

// An output indicator: a lamp in a grey bezel with the relay's contact drawn across it.
// Open is a dark lamp with the lever lifted; closed a lit green lamp with the lever down
// on its terminal, so the two differ in brightness, colour and shape alike.
QImage relayIndicator(bool closed) {
    QImage image = blankImage(kIndicatorWidth, kIndicatorHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kIndicatorWidth / 2.0, kIndicatorHeight / 2.0);
    const double radius = kIndicatorHeight / 2.0 - 3;
    QLinearGradient bezel(0, 0, 0, kIndicatorHeight);
    bezel.setColorAt(0, QColor(0xcf, 0xd8, 0xdc));
    bezel.setColorAt(1, QColor(0x60, 0x7d, 0x8b));
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 2));
    p.setBrush(bezel);
    p.drawEllipse(centre, radius, radius);
    QRadialGradient lamp(centre - QPointF(8, 10), radius);
    if (closed) {
        lamp.setColorAt(0, QColor(0xcc, 0xff, 0x90));
        lamp.setColorAt(0.6, QColor(0x43, 0xa0, 0x47));
        lamp.setColorAt(1, QColor(0x1b, 0x5e, 0x20));
    } else {
        lamp.setColorAt(0, QColor(0x90, 0xa4, 0xae));
        lamp.setColorAt(0.6, QColor(0x45, 0x5a, 0x64));
        lamp.setColorAt(1, QColor(0x26, 0x32, 0x38));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(lamp);
    p.drawEllipse(centre, radius - 7, radius - 7);
    // The contact: two terminals and the lever from the left one.
    const double y = centre.y() + 6;
    const QPointF left(centre.x() - 18, y);
    const QPointF right(centre.x() + 18, y);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(centre.x() - 30, y), left);
    p.drawLine(right, QPointF(centre.x() + 30, y));
    p.drawLine(left, closed ? right : QPointF(centre.x() + 14, y - 22));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(left, 4.5, 4.5);
    p.drawEllipse(right, 4.5, 4.5);
    return image;
}

QImage relayOpen() {
    return relayIndicator(false);
}

QImage relayClosed() {
    return relayIndicator(true);
}

// The pointer over an indicator: a hand with the index finger up, its tip at the top
// left quarter (the hot spot zelkor_images.cpp names).
QImage pointerCursor() {
    QImage image = blankImage(kCursorSize, kCursorSize);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(16, 4, 11, 34), 5.5, 5.5); // index finger
    hand.addRoundedRect(QRectF(26, 22, 10, 18), 5, 5);    // middle finger
    hand.addRoundedRect(QRectF(35, 24, 10, 17), 5, 5);    // ring finger
    hand.addRoundedRect(QRectF(44, 27, 9, 15), 4.5, 4.5); // little finger
    hand.addRoundedRect(QRectF(16, 30, 37, 28), 9, 9);    // palm
    QPainterPath thumb;
    thumb.moveTo(17, 42);
    thumb.lineTo(6, 33);
    thumb.quadTo(2, 30, 5, 37);
    thumb.lineTo(16, 54);
    thumb.closeSubpath();
    hand = hand.united(thumb).simplified();
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(27, 40), QPointF(27, 46));
    p.drawLine(QPointF(36, 40), QPointF(36, 46));
    p.drawLine(QPointF(45, 41), QPointF(45, 46));
    return image;
}

} // namespace

int main(int argc, char** argv) {
    return writeDrawnImages(argc, argv,
                            {
                                {"tree_device.png", treeDevice},
                                {"tree_root_filled.png", treeRootFilled},
                                {"tool_add.png", toolAdd},
                                {"tool_edit.png", toolEdit},
                                {"tool_connect.png", toolConnect},
                                {"tool_disconnect.png", toolDisconnect},
                                {"tool_about.png", toolAbout},
                                {"program.png", programIcon},
                                {"relay_open.png", relayOpen},
                                {"relay_closed.png", relayClosed},
                                {"relay_cursor.png", pointerCursor},
                            },
                            paintProgramIcon);
}
