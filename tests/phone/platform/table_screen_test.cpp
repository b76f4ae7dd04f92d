// The platform's pieces under the settings screens: a table screen's rows, reuse and
// selection; text fields that report the user's edits; segues and the navigation bar's
// right button; the rightward swipe, by mouse and by finger.
#include "phone/platform/table_screen.h"

#include "phone/platform/navigation_stack.h"
#include "phone/platform/phone_window.h"
#include "phone/platform/swipe_gesture_recognizer.h"
#include "phone/platform/text_field.h"
#include "phone/platform/view_tag.h"

#include <QLabel>
#include <QPointingDevice>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Longest polled wait, used only for the touch swipe.
constexpr int kWaitMs = 2000;

// Two sections: one row with a field, then `rows` rows from a prototype.
class SampleTable : public TableScreen {
public:
    // Row count of section 1; tests change it and call reloadData to see cells reused.
    int rows = 3;
    std::vector<IndexPath> selected;
    std::vector<QString> edits;

protected:
    int numberOfSectionsInTableView() override { return 2; }
    int numberOfRowsInSection(int section) override { return section == 0 ? 1 : rows; }
    TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) override {
        if (indexPath.section == 0) {
            // The field cell is built once and then dequeued, so the editingChanged connection is
            // made only for a new cell and each edit is recorded once.
            TableViewCell* cell = dequeueReusableCellWithIdentifier("field");
            if (cell == nullptr) {
                cell = new TableViewCell("field");
                // 300 is the field's view tag, which the selection test uses to look it up.
                auto* field = new TextField(300, cell);
                connect(field, &TextField::editingChanged,
                        [this](TextField* f) { edits.push_back(f->text()); });
            }
            return cell;
        }
        TableViewCell* cell = dequeueReusableCellWithIdentifier("row");
        if (cell == nullptr) {
            cell = new TableViewCell("row");
        }
        // Set on every call, whether the cell is reused or new, since a dequeued cell may still
        // show another row's number.
        cell->textLabel()->setText(QString::number(indexPath.row));
        return cell;
    }
    void didSelectRowAtIndexPath(IndexPath indexPath) override {
        selected.push_back(indexPath);
        // Deselects right after recording, so a tapped row is not left selected; the test checks
        // isSelected straight after the click.
        deselectRowAtIndexPath(indexPath, true);
    }
};

class TableScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        table = new SampleTable;
        // Registered before the tab is added, so the first load already builds its row cells from
        // this prototype, which can be told apart by the tag 102 label.
        table->registerCellPrototype("row", [] {
            auto* cell = new TableViewCell("row");
            auto* mark = new QLabel(cell);
            setViewTag(mark, 102);
            return cell;
        });
        // addTab returns the navigation stack that holds the table; the segue test pushes onto it.
        stack = window.addTab(table, "table");
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A midpoint move between press and release gives the swipe recognizer motion to follow, not
    // just two end points.
    void drag(QWidget* on, QPoint from, QPoint to) {
        QTest::mousePress(on, Qt::LeftButton, {}, from);
        QTest::mouseMove(on, (from + to) / 2);
        QTest::mouseMove(on, to);
        QTest::mouseRelease(on, Qt::LeftButton, {}, to);
    }

    PhoneWindow window;
    SampleTable* table = nullptr;
    NavigationStack* stack = nullptr;
};

TEST_F(TableScreenTest, RowsAreReusedByIdentifierInTheOrderTheyWereShown) {
    ASSERT_EQ(table->reloadCount(), 1) << "the first showing loads the table";
    std::vector<TableViewCell*> before;
    for (int row = 0; row < 3; ++row) {
        before.push_back(table->visibleCell({1, row}));
        ASSERT_NE(before.back(), nullptr);
        EXPECT_NE(viewWithTag(before.back(), 102), nullptr) << "made from the prototype";
    }
    EXPECT_EQ(table->visibleCell({1, 3}), nullptr);

    table->rows = 2;
    // After the table shrinks to two rows, the first two cells are the same objects as before, and
    // the third is hidden rather than kept.
    table->reloadData();
    EXPECT_EQ(table->visibleCell({1, 0}), before[0]);
    EXPECT_EQ(table->visibleCell({1, 1}), before[1]);
    EXPECT_EQ(table->visibleCell({1, 2}), nullptr);
    EXPECT_FALSE(before[2]->isVisible());
    // An identifier with neither a prototype nor a queued cell yields no cell.
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier("none"), nullptr);
}

TEST_F(TableScreenTest, ATapSelectsTheRowAndAnAnimatedDeselectClearsIt) {
    TableViewCell* cell = table->visibleCell({1, 2});
    QTest::mouseClick(cell, Qt::LeftButton);
    ASSERT_EQ(table->selected.size(), 1u);
    EXPECT_EQ(table->selected[0], (IndexPath{1, 2}));
    EXPECT_FALSE(cell->isSelected());

    // A tap on the field inside a row edits it and selects nothing.
    auto* field = qobject_cast<TextField*>(viewWithTag(table->visibleCell({0, 0}), 300));
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, "ab");
    QTest::keyClick(field, Qt::Key_Backspace);
    // Text set by code emits no editingChanged, so edits stays at the three typed states a, ab, a.
    field->setText("set by the screen");
    EXPECT_EQ(table->selected.size(), 1u);
    EXPECT_EQ(table->edits, (std::vector<QString>{"a", "ab", "a"}));
}

TEST_F(TableScreenTest, SeguesPushTheirScreenAndItsRightButtonShowsWhileOnTop) {
    // Created without a parent; once the segue's screen is on top, the bar holds it, which makes
    // the stack its ancestor.
    auto* right = new QPushButton("刷新IP");
    table->addSegue("next", [right] {
        auto* next = new Screen("next");
        next->setRightBarButton(right);
        return next;
    });
    EXPECT_FALSE(table->performSegueWithIdentifier("unknown"));
    ASSERT_TRUE(table->performSegueWithIdentifier("next"));
    EXPECT_EQ(stack->depth(), 2);
    EXPECT_TRUE(right->isVisible());
    EXPECT_TRUE(stack->isAncestorOf(right));
    stack->pop();
    EXPECT_FALSE(right->isVisible());
}

TEST_F(TableScreenTest, ARightwardSwipeAnywhereRunsTheActionOnce) {
    int swipes = 0;
    // Attached to the table, yet drags that begin on a cell still reach it, so a swipe counts
    // anywhere on the screen.
    new SwipeGestureRecognizer(table, [&swipes] { ++swipes; });
    TableViewCell* cell = table->visibleCell({1, 0});
    struct Case {
        QPoint from;
        QPoint to;
        int swipes;
    };
    // Far enough, mostly sideways and to the right; anything else is not a swipe.
    for (const Case& c : {Case{{40, 20}, {140, 30}, 1}, Case{{40, 20}, {70, 20}, 0},
                          Case{{200, 20}, {60, 20}, 0}, Case{{100, 5}, {160, 90}, 0}}) {
        swipes = 0;
        table->selected.clear();
        // Cases: 100 right and 10 down is a swipe; 30 right is too short; 140 left goes the wrong
        // way; 60 right with 85 down is mostly vertical.
        drag(cell, c.from, c.to);
        QCoreApplication::processEvents(); // the action runs from the event loop
        EXPECT_EQ(swipes, c.swipes) << c.from.x() << "->" << c.to.x();
        EXPECT_TRUE(table->selected.empty() || c.swipes == 0) << "a swipe selects no row";
    }

    // A finger.
    swipes = 0;
    const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
    // The finger moves 120 right and 10 down in two steps, in window coordinates; the test waits
    // for the swipe instead of assuming it has been delivered.
    QTest::touchEvent(&window, touch.get()).press(0, QPoint(40, 300));
    QTest::touchEvent(&window, touch.get()).move(0, QPoint(100, 305));
    QTest::touchEvent(&window, touch.get()).move(0, QPoint(160, 310));
    QTest::touchEvent(&window, touch.get()).release(0, QPoint(160, 310));
    EXPECT_TRUE(QTest::qWaitFor([&] { return swipes == 1; }, kWaitMs));
}

} // namespace
