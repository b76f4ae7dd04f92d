// The left pane of the main window (form 102): the registered boards as a tree under one
// root item, "设备管理列表", in device-list order. A board is identified by its tree
// position (child index + 1 = its position in the device list and its PLC section
// number), since names need not be unique.
//
// CDeviceTree's popup menu acts on the current selection, not on the item under the
// cursor, and a right click leaves the selection alone: the menu names what it will act
// on by what is highlighted. Its commands go to the main frame.
#pragma once

#include "pctool/registry/device_list.h"

#include <QPoint>
#include <QTreeWidget>
#include <QWidget>

#include <string>
#include <vector>

class CMainFrame;

class CDeviceTree : public QTreeWidget {
public:
    CDeviceTree(CMainFrame* frame, QWidget* parent);

    // The item the popup and the edit and delete commands act on: the current item when it
    // is a board (it has a parent), else nullptr.
    QTreeWidgetItem* SelectedDeviceItem() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnRButtonDown(const QPoint& globalPos);
    void OnDblClk();

    CMainFrame* m_frame;
};

class CLeftView : public QWidget {
public:
    static constexpr const char* kRootText = "设备管理列表";
    static constexpr int kImageDevice = 0;
    static constexpr int kImageRootFilled = 1;

    CLeftView(CMainFrame* frame, QWidget* parent = nullptr);

    // Empties the tree and fills it with `devices`, in order, under the root; the root's
    // image tells whether there are any; the root is expanded.
    void RebuildTree(const std::vector<DeviceRecord>& devices);

    // The selected board's name, "" when the root or nothing is selected.
    std::string GetSelectedDeviceName() const;
    // The selected board's 1-based position, 0 when the root or nothing is selected.
    int GetSelectedDevicePosition() const;

    CDeviceTree* tree() const { return m_tree; }
    QTreeWidgetItem* rootItem() const;
    // The image index (kImageDevice or kImageRootFilled) an item shows.
    int imageOf(const QTreeWidgetItem* item) const;

private:
    CDeviceTree* m_tree;
    QIcon m_images[2];
};
