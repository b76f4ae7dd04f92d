/*
 * Builds a stacked page area above a bottom tab bar, with one NavigationStack per tab, and routes
 * the bar's currentChanged signal to switchToTab, which drives the stacks' appearance calls. Until
 * the first setVisible(true), a tab switch only changes the shown page; the first show wraps the
 * real show in the current stack's begin and end. Show, hide and window-state events feed
 * enterBackground and enterForeground, which flip inBackground_ and tell the delegate only when it
 * changes.
 */
#include "phone/platform/phone_window.h"

#include "phone/platform/app_lifecycle_delegate.h"
#include "phone/platform/image_named.h"
#include "phone/platform/navigation_stack.h"
#include "phone/platform/phone_font.h"
#include "phone/platform/screen.h"

#include <QEvent>
#include <QIcon>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

PhoneWindow::PhoneWindow(QWidget* parent) : QWidget(parent) {
    usePhoneFont();
    setFixedSize(kScreenSize);
    // The app's icon, as the phone's home screen shows it, for the title bar and the task
    // switcher.
    setWindowIcon(QIcon(imageNamed("appIcon.png")));

    pages_ = new QStackedWidget(this);
    tabBar_ = new QTabBar(this);
    tabBar_->setShape(QTabBar::RoundedSouth);
    // Tabs share the bar's full width.
    tabBar_->setExpanding(true);
    tabBar_->setDrawBase(false);
    tabBar_->setDocumentMode(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretch 1: the pages take all the height the bar leaves.
    layout->addWidget(pages_, 1);
    layout->addWidget(tabBar_);

    connect(tabBar_, &QTabBar::currentChanged, this, &PhoneWindow::switchToTab);
}

PhoneWindow::~PhoneWindow() {
    // Destruction is not a trip to the background: the delegate hears nothing more.
    delegate_ = nullptr;
    // No currentChanged from the tab bar can reach switchToTab while the window's children are
    // being torn down.
    disconnect(tabBar_, nullptr, this, nullptr);
}

NavigationStack* PhoneWindow::addTab(Screen* root, const QString& title, const QPixmap& icon) {
    // Parented to pages_, so the widget tree owns the stack; stacks_ only keeps the pointers in
    // tab order.
    auto* stack = new NavigationStack(root, pages_);
    stacks_.push_back(stack);
    pages_->addWidget(stack);
    // The first tab makes the bar emit currentChanged(0), which shows it.
    tabBar_->addTab(icon.isNull() ? QIcon() : QIcon(icon), title);
    return stack;
}

void PhoneWindow::setCurrentTab(int index) {
    if (index >= 0 && index < tabCount()) {
        tabBar_->setCurrentIndex(index);
    }
}

NavigationStack* PhoneWindow::navigationStack(int index) const {
    // Also gives nullptr for current_ of -1, before any tab exists.
    return index >= 0 && index < tabCount() ? stacks_[static_cast<std::size_t>(index)] : nullptr;
}

Screen* PhoneWindow::visibleScreen() const {
    NavigationStack* stack = navigationStack(current_);
    return stack == nullptr ? nullptr : stack->topScreen();
}

void PhoneWindow::switchToTab(int index) {
    NavigationStack* leaving = navigationStack(current_);
    NavigationStack* arriving = navigationStack(index);
    // Re-selecting the shown tab, or an index with no stack, changes nothing; current_ stays as it
    // was.
    if (arriving == nullptr || leaving == arriving) {
        return;
    }
    current_ = index;
    // Before the first show, no screen hears anything; setVisible makes the current tab appear
    // when the window first shows.
    if (!everShown_) {
        pages_->setCurrentWidget(arriving);
        return;
    }
    if (leaving != nullptr) {
        leaving->beginAppearance(false);
        // Hidden between the two halves, so viewDidDisappear comes once the old stack is really
        // out of view. setCurrentWidget then shows the new stack before its endAppearance.
        leaving->hide();
        leaving->endAppearance();
    }
    arriving->beginAppearance(true);
    pages_->setCurrentWidget(arriving);
    arriving->endAppearance();
}

void PhoneWindow::setVisible(bool visible) {
    // Only the first show of a window not yet visible takes the path below; hides and later shows
    // go straight to QWidget.
    if (!visible || everShown_ || isVisible()) {
        QWidget::setVisible(visible);
        return;
    }
    // The first show: the screen hears willAppear while it is still out of view.
    everShown_ = true;
    NavigationStack* stack = navigationStack(current_);
    if (stack != nullptr) {
        stack->beginAppearance(true);
    }
    QWidget::setVisible(true);
    if (stack != nullptr) {
        stack->endAppearance();
    }
}

void PhoneWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window shown minimised is still in the background.
    if (!isMinimized()) {
        enterForeground();
    }
}

void PhoneWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    enterBackground();
}

void PhoneWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // State changes before the first show are ignored.
    if (event->type() != QEvent::WindowStateChange || !everShown_) {
        return;
    }
    if (isMinimized()) {
        enterBackground();
    } else if (isVisible()) {
        enterForeground();
    }
}

void PhoneWindow::enterBackground() {
    // Minimising can bring both changeEvent and hideEvent here; the flag makes the second call
    // return, so the delegate is told once.
    if (inBackground_) {
        return;
    }
    inBackground_ = true;
    if (delegate_ != nullptr) {
        delegate_->applicationDidEnterBackground();
    }
}

void PhoneWindow::enterForeground() {
    if (!inBackground_) {
        return;
    }
    inBackground_ = false;
    if (delegate_ != nullptr) {
        delegate_->applicationWillEnterForeground();
    }
}
