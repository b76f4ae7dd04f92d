// The chooser: its rows, and a fresh screen for every selection.
#include "tests/phone/provisioning/screens/provisioning_screens_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace provtest {
namespace {

using Chooser = ProvisioningApp;

// Section 0 is the caption and sections 1 and 2 are the two ways, matched by index against
// `texts`. Each section has exactly one row, so row 1 must be absent.
TEST_F(Chooser, ShowsTheCaptionAndTheTwoWaysCentredInPlainCells) {
    const char* texts[] = {"Ampryx", "软AP配置", "一键配置"};
    for (int section = 0; section < 3; ++section) {
        TableViewCell* cell = chooser_->visibleCell({section, 0});
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->reuseIdentifier(), QStringLiteral("Cell"));
        EXPECT_EQ(cell->textLabel()->text(), QString::fromUtf8(texts[section]));
        EXPECT_TRUE(cell->textLabel()->alignment() & Qt::AlignHCenter);
        EXPECT_EQ(chooser_->visibleCell({section, 1}), nullptr) << "one row per section";
    }
}

TEST_F(Chooser, TheCaptionStaysAndEachWayOpensAFreshScreenEveryTime) {
    // The caption row pushes nothing, so only the chooser stays on the stack.
    tapRow(IntroductionViewController::kCaptionSection);
    EXPECT_EQ(stack_->depth(), 1);

    AddNewViewController* first = openOneKey();
    ASSERT_NE(first, nullptr);
    // The QPointer becomes null once the popped screen is deleted. The wait below therefore proves
    // the first screen was destroyed and not kept for reuse.
    QPointer<AddNewViewController> firstWatch(first);
    first->textPSW()->setText(QStringLiteral("typed"));
    tapBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstWatch.isNull(); }, kWaitMs));

    AddNewViewController* second = openOneKey();
    ASSERT_NE(second, nullptr);
    // The typed password, a used countdown and a shown timer label would all survive if the old
    // object were pushed again.
    EXPECT_TRUE(second->textPSW()->text().isEmpty()) << "a new screen, not the old one";
    EXPECT_EQ(second->timeoutCount(), 0);
    EXPECT_FALSE(second->timelabel()->isVisible()) << "the counter at its start";
    EXPECT_EQ(second->btnConnect()->text(), QString::fromUtf8("开始配置"));
    tapBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack_->depth() == 1; }, kWaitMs));

    // With both one-key screens popped, the soft-AP row pushes exactly one screen above the
    // chooser.
    EXPECT_NE(openSoftAp(), nullptr);
    EXPECT_EQ(stack_->depth(), 2);
}

} // namespace
} // namespace provtest
