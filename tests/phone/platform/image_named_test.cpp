// The app's images: every name the screens use is there, and the switch states can be
// told apart by colour at a glance.
#include "phone/platform/image_named.h"

#include "common/log.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The settings screens' two route images are named without an extension.
const char* const kNames[] = {"openButton.png", "closeButton.png",  "trigger.png",
                              "allOn.png",      "allOff.png",       "blankBackGround.png",
                              "blueArrow.png",  "CellSelected.png", "CellNotSelected.png",
                              "bendi",          "yuancheng"};

// The mean colour of the visibly opaque pixels.
QColor meanColour(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0;
    long n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200) {
                r += c.red();
                g += c.green();
                b += c.blue();
                ++n;
            }
        }
    }
    return n == 0 ? QColor() : QColor(int(r / n), int(g / n), int(b / n));
}

TEST(ImageNamedTest, EveryScreenImageIsThere) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const QPixmap image = imageNamed(name);
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 20);
        EXPECT_GE(image.height(), 20);
    }
}

TEST(ImageNamedTest, OnOffAndPulseLookDifferent) {
    const QColor on = meanColour(imageNamed("openButton.png"));
    const QColor off = meanColour(imageNamed("closeButton.png"));
    const QColor pulse = meanColour(imageNamed("trigger.png"));
    // On is green, off a neutral grey, pulse amber (red and green high, blue low).
    EXPECT_GT(on.green(), on.red() + 40);
    EXPECT_GT(on.green(), on.blue() + 40);
    EXPECT_LT(std::abs(off.red() - off.green()), 20);
    EXPECT_LT(std::abs(off.green() - off.blue()), 20);
    EXPECT_GT(pulse.red(), 180);
    EXPECT_GT(pulse.green(), 100);
    EXPECT_LT(pulse.blue(), 90);
    // Switching a channel never changes the button's size, so the grid never jumps.
    EXPECT_EQ(imageNamed("openButton.png").size(), imageNamed("closeButton.png").size());
    EXPECT_EQ(imageNamed("openButton.png").size(), imageNamed("trigger.png").size());
}

TEST(ImageNamedTest, UnknownNameGivesEmptyImageAndLogLine) {
    std::vector<std::string> lines;
    common::setLogSink([&](const std::string&, const std::string& text) { lines.push_back(text); });
    for (const char* name : {"noSuchImage.png", "", "../images/openButton.png", "openButton"}) {
        SCOPED_TRACE(name);
        lines.clear();
        EXPECT_TRUE(imageNamed(name).isNull());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(name), std::string::npos);
    }
    common::setLogSink(nullptr);
}

} // namespace
