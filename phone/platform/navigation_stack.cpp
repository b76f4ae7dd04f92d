/*
 * Keeps screens_ in step with the pages of a QStackedWidget below a bar. screens_ is never empty:
 * a root is always added, and an empty Screen stands in for a null one, so topScreen() and back()
 * are always valid. Every screen in the stack has stack_ pointing here; it is cleared when the
 * screen leaves or the stack is destroyed. push and pop run appearance callbacks only while
 * onScreen_, which the phone window sets through beginAppearance. updateBar runs on every push and
 * pop and on each screen's titleChanged and rightBarButtonChanged.
 */
#include "phone/platform/navigation_stack.h"

#include "common/log.h"
#include "phone/platform/screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr const char* kTag = "NavigationStack";
constexpr int kBarHeight = 44; // the phone's navigation bar, in points
} // namespace

NavigationStack::NavigationStack(Screen* root, QWidget* parent) : QWidget(parent) {
    bar_ = new QWidget(this);
    bar_->setFixedHeight(kBarHeight);
    bar_->setObjectName(QStringLiteral("navigationBar"));
    back_ = new QToolButton(bar_);
    back_->setText(QStringLiteral("‹ 返回"));
    back_->setAutoRaise(true);
    back_->setObjectName(QStringLiteral("navigationBack"));
    title_ = new QLabel(bar_);
    title_->setAlignment(Qt::AlignCenter);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(4, 0, 4, 0);
    barLayout->addWidget(back_);
    barLayout->addWidget(title_, 1);
    // As wide as the back button at least, which keeps the title centred.
    rightSlot_ = new QWidget(bar_);
    rightSlot_->setMinimumWidth(back_->sizeHint().width());
    rightLayout_ = new QHBoxLayout(rightSlot_);
    rightLayout_->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(rightSlot_);

    pages_ = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(pages_, 1);

    // At depth 1 pop refuses, but the back button is hidden then anyway.
    connect(back_, &QToolButton::clicked, this, [this] { pop(); });

    if (root == nullptr) {
        root = new Screen;
        common::logLine(kTag, "no root screen; an empty one stands in");
    }
    // A set stack_ is what push checks to refuse a screen already in a stack.
    root->stack_ = this;
    screens_.push_back(root);
    pages_->addWidget(root);
    connectScreen(root);
    updateBar();
}

NavigationStack::~NavigationStack() {
    // The screens go with pages_; they must not point at a stack that is gone.
    for (Screen* screen : screens_) {
        screen->stack_ = nullptr;
    }
}

bool NavigationStack::push(Screen* screen) {
    if (screen == nullptr || screen->stack_ != nullptr) {
        common::logLine(kTag, "push refused: %s", screen == nullptr ? "no screen" : "in a stack");
        return false;
    }
    // Taken before push_back, after which topScreen() is the new screen.
    Screen* leaving = topScreen();
    screen->stack_ = this;
    screens_.push_back(screen);
    connectScreen(screen);
    pages_->addWidget(screen);
    if (onScreen_) {
        // Out of view between the two halves: the leaving screen is gone before the new
        // one hears it is about to come.
        leaving->beginAppearance(false);
        leaving->hide();
        leaving->endAppearance();
        screen->beginAppearance(true);
        pages_->setCurrentWidget(screen);
        updateBar();
        screen->endAppearance();
    } else {
        // No callbacks while off screen; the new top hears willAppear when the tab is shown,
        // through beginAppearance.
        pages_->setCurrentWidget(screen);
        updateBar();
    }
    return true;
}

bool NavigationStack::pop() {
    // The root is never popped: with one screen left this returns false.
    if (screens_.size() < 2) {
        return false;
    }
    Screen* leaving = screens_.back();
    screens_.pop_back();
    Screen* arriving = screens_.back();
    if (onScreen_) {
        leaving->beginAppearance(false);
        leaving->hide();
        leaving->endAppearance();
        arriving->beginAppearance(true);
    }
    // Switched before removal, so removing the current page cannot leave the stacked widget
    // showing some other page.
    pages_->setCurrentWidget(arriving);
    pages_->removeWidget(leaving);
    updateBar();
    if (onScreen_) {
        arriving->endAppearance();
    }
    leaving->stack_ = nullptr;
    // Its title and button signals no longer reach updateBar once it is out of the stack.
    disconnect(leaving, nullptr, this, nullptr);
    leaving->hide();
    // Taken out of pages_' ownership, so only deleteLater destroys it, not the stack's own
    // teardown as well.
    leaving->setParent(nullptr);
    // Later, not now: the pop may come from a button of the leaving screen itself.
    leaving->deleteLater();
    return true;
}

void NavigationStack::setNavigationBarHidden(bool hidden) {
    bar_->setHidden(hidden);
}

bool NavigationStack::isNavigationBarHidden() const {
    return bar_->isHidden();
}

void NavigationStack::beginAppearance(bool appearing) {
    // Only the top screen is told; the screens below are hidden pages and get callbacks when they
    // become the top.
    onScreen_ = appearing;
    topScreen()->beginAppearance(appearing);
}

void NavigationStack::endAppearance() {
    topScreen()->endAppearance();
}

void NavigationStack::connectScreen(Screen* screen) {
    connect(screen, &Screen::titleChanged, this, &NavigationStack::updateBar);
    connect(screen, &Screen::rightBarButtonChanged, this, &NavigationStack::updateBar);
}

void NavigationStack::updateBar() {
    Screen* top = topScreen();
    title_->setText(top->title());
    back_->setVisible(screens_.size() > 1);

    QAbstractButton* wanted = top->rightBarButton();
    // Same button: the title and back button are already updated, and nothing needs moving.
    if (shownRight_ == wanted) {
        return;
    }
    if (shownRight_ != nullptr) {
        rightLayout_->removeWidget(shownRight_);
        shownRight_->hide();
        // Back to its screen, which owns it; a screen that is gone takes it along.
        if (shownRightOwner_ != nullptr) {
            shownRight_->setParent(shownRightOwner_);
        } else {
            shownRight_->deleteLater();
        }
    }
    shownRight_ = wanted;
    // A QPointer to the owner. In a pop, updateBar runs before deleteLater, so the leaving screen
    // takes its button back while it is still alive and destroys it with itself. If the owner is
    // destroyed while its button is shown, the pointer reads null and the button is deleted here
    // instead.
    shownRightOwner_ = top;
    if (wanted != nullptr) {
        rightLayout_->addWidget(wanted);
        wanted->show();
    }
}
