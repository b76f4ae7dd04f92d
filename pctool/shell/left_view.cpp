/*
 * Shows the boards as children of a single root item, in list order. A right click opens a popup
 * that acts on the item selected before the click, and a double click expands the root. CLeftView
 * owns the tree and its two icons, rebuilds the tree from a vector of records, and turns the
 * selection into a name or a 1-based position. The popup reads the frame's connection state to
 * enable its entries and sends each chosen command back to the frame.
 */
#include "pctool/shell/left_view.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/platform/window_messages.h"
#include "pctool/platform/zelkor_images.h"
#include "pctool/shell/main_frame.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// Which of the view's images an item shows, kept on the item so tests and redraws agree.
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kTreeIconSize = 16;

} // namespace

CDeviceTree::CDeviceTree(CMainFrame* frame, QWidget* parent) : QTreeWidget(parent), m_frame(frame) {
    withId(this, ids::kDeviceTree);
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(kTreeIconSize, kTreeIconSize));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // This turns off the built-in toggle, so OnDblClk can only expand and a double click never
    // collapses the root.
    setExpandsOnDoubleClick(false);
}

QTreeWidgetItem* CDeviceTree::SelectedDeviceItem() const {
    QTreeWidgetItem* item = currentItem();
    // The top-level item is the root, not a board, so only an item that has a parent counts as a
    // device.
    return item != nullptr && item->parent() != nullptr ? item : nullptr;
}

void CDeviceTree::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // No default handling: it would select the item under the cursor, and the menu
        // acts on what was selected before the click.
        OnRButtonDown(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void CDeviceTree::contextMenuEvent(QContextMenuEvent* event) {
    // The mouse's menu opened on the button press; the menu key opens it at the item.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The keyboard menu opens only when a device is selected, placed at the bottom-left corner
        // of that device's row.
        if (QTreeWidgetItem* item = SelectedDeviceItem()) {
            OnRButtonDown(viewport()->mapToGlobal(visualItemRect(item).bottomLeft()));
        }
    }
    // The event is accepted in every case, so a mouse-reason event is swallowed rather than
    // opening a second menu.
    event->accept();
}

void CDeviceTree::OnRButtonDown(const QPoint& globalPos) {
    if (SelectedDeviceItem() == nullptr) {
        return;
    }
    // The menu lives on the stack; exec blocks until it closes, and it is destroyed when this
    // method returns.
    QMenu popup(this);
    popup.setObjectName(controlName(ids::kTreePopup));
    const bool connected = m_frame->m_bConnected.load() != 0;
    const bool linkCommands = m_frame->LinkCommandsAvailable();

    QAction* edit =
        asCommand(popup.addAction(QString::fromUtf8("编辑设备")), ids::kPopupEditDevice);
    QAction* remove =
        asCommand(popup.addAction(QString::fromUtf8("删除设备")), ids::kPopupDeleteDevice);
    QAction* connect =
        asCommand(popup.addAction(QString::fromUtf8("连接设备")), ids::kPopupConnect);
    QAction* disconnect =
        asCommand(popup.addAction(QString::fromUtf8("断开连接")), ids::kPopupDisconnect);
    // Connect and disconnect need link commands available and are enabled according to the
    // connection state, while edit and delete are always enabled.
    connect->setEnabled(linkCommands && !connected);
    disconnect->setEnabled(linkCommands && connected);

    QAction* chosen = popup.exec(globalPos);
    if (chosen == edit) {
        // Queued, as the frame's other messages: the menu is gone before the dialog opens.
        if (SelectedDeviceItem() != nullptr) {
            PostWindowMessage(m_frame, WM_EDIT_DEVICE);
        }
    } else if (chosen == remove) {
        m_frame->OnDeleteDevice();
    } else if (chosen == connect) {
        m_frame->ConnectSelected();
    } else if (chosen == disconnect) {
        m_frame->Disconnect();
    }
}

void CDeviceTree::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        OnDblClk();
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void CDeviceTree::OnDblClk() {
    QTreeWidgetItem* item = currentItem();
    if (item == nullptr) {
        return;
    }
    // A double click on a device expands its parent, the root, and a double click on the root
    // expands the root itself.
    if (item->parent() != nullptr) {
        item->parent()->setExpanded(true);
    } else {
        item->setExpanded(true);
    }
}

CLeftView::CLeftView(CMainFrame* frame, QWidget* parent)
    : QWidget(parent), m_tree(new CDeviceTree(frame, this)) {
    withId(this, ids::kLeftView);
    m_images[kImageDevice] = ZelkorIcon(ids::kTreeIconDevice);
    m_images[kImageRootFilled] = ZelkorIcon(ids::kTreeIconRootFilled);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
}

QTreeWidgetItem* CLeftView::rootItem() const {
    return m_tree->topLevelItemCount() > 0 ? m_tree->topLevelItem(0) : nullptr;
}

int CLeftView::imageOf(const QTreeWidgetItem* item) const {
    // An item that never got the role reads as 0.
    return item->data(0, kImageRole).toInt();
}

void CLeftView::RebuildTree(const std::vector<DeviceRecord>& devices) {
    m_tree->clear();
    auto setImage = [this](QTreeWidgetItem* item, int image) {
        item->setData(0, kImageRole, image);
        item->setIcon(0, m_images[image]);
    };
    // clear() deletes every old item, so pointers to earlier items must not be kept across a
    // rebuild.
    auto* root = new QTreeWidgetItem(m_tree, {QString::fromUtf8(kRootText)});
    setImage(root, kImageDevice);
    for (const DeviceRecord& device : devices) {
        auto* child = new QTreeWidgetItem(root, {QString::fromStdString(device.name)});
        setImage(child, kImageDevice);
        // The root switches to the filled image on each iteration. With no devices it keeps
        // kImageDevice, and with three devices it ends on kImageRootFilled.
        setImage(root, kImageRootFilled);
    }
    root->setExpanded(true);
}

std::string CLeftView::GetSelectedDeviceName() const {
    const QTreeWidgetItem* item = m_tree->SelectedDeviceItem();
    return item != nullptr ? item->text(0).toStdString() : std::string();
}

int CLeftView::GetSelectedDevicePosition() const {
    QTreeWidgetItem* item = m_tree->SelectedDeviceItem();
    // indexOfChild is 0-based, so the third child gives 3; 0 means no device is selected.
    return item != nullptr ? item->parent()->indexOfChild(item) + 1 : 0;
}
