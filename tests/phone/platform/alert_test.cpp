// The alert: the hook tests use to record it, and that the real one does not block.
#include "phone/platform/alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(AlertTest, HookRecordsInsteadOfShowingAndCanBeStacked) {
    std::vector<std::pair<QString, QString>> recorded;
    const AlertHook before = setAlertHook([&](const QString& title, const QString& message) {
        recorded.emplace_back(title, message);
    });
    showAlert(QStringLiteral("提示"), QStringLiteral("设备还没连接!"));

    int inner = 0;
    const AlertHook outer = setAlertHook([&](const QString&, const QString&) { ++inner; });
    showAlert(QStringLiteral("a"), QStringLiteral("b"));
    setAlertHook(outer); // the recorder is back
    showAlert(QStringLiteral("c"), QStringLiteral("d"));
    setAlertHook(before);

    EXPECT_EQ(inner, 1);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].first, QStringLiteral("提示"));
    EXPECT_EQ(recorded[0].second, QStringLiteral("设备还没连接!"));
    EXPECT_EQ(recorded[1].first, QStringLiteral("c"));
}

TEST(AlertTest, RealAlertOpensWithoutBlockingAndGoesAwayWhenClosed) {
    setAlertHook({});
    showAlert(QStringLiteral("标题"), QStringLiteral("消息"));
    // Reaching this line at all means the call did not wait for the user.
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible()) {
            box = b;
        }
    }
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("标题"));
    EXPECT_EQ(box->text(), QStringLiteral("消息"));
    QPointer<QMessageBox> watch(box);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 2000)) << "closed alerts leak";
}

} // namespace
