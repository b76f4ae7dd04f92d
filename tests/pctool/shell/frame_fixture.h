// A main frame on a devconfig.ini in a temporary folder, with every message box recorded
// instead of shown, and the helpers the shell's widget tests share.
#pragma once

#include "pctool/platform/control_id.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/shell/device_dlg.h"
#include "pctool/shell/left_view.h"
#include "pctool/shell/main_frame.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// 退出系统 as the user chooses it. The exit asks the application to quit, and in a test
// process, which has no application loop to end, that request would stay and end every
// later modal dialog's loop at once: an application loop is run and left here, which
// answers the request.
inline void chooseExit(CMainFrame& frame) {
    findCommand(&frame, ids::kMenuExit)->trigger();
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previousHook_ = SetMessageBoxHook([this](const QString& text, MessageBoxStyle style) {
            messages_.push_back(text.toStdString());
            styles_.push_back(style);
            return MessageBoxAnswer::Ok;
        });
    }

    void TearDown() override {
        frame_.reset();
        SetMessageBoxHook(previousHook_);
    }

    std::string path() const { return (dir_.path() + "/devconfig.ini").toStdString(); }

    void writeFile(const std::string& bytes) {
        QFile file(QString::fromStdString(path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }

    std::string fileBytes() const {
        QFile file(QString::fromStdString(path()));
        if (!file.open(QIODevice::ReadOnly)) {
            return "(unreadable)";
        }
        return file.readAll().toStdString();
    }

    // Boards named `names` (ASCII), Wi-Fi, at 10.0.0.<n>, slave n, as the Windows tool
    // writes them.
    void writeBoards(const std::vector<std::string>& names) {
        std::string text = "[Device]\r\nCount=" + std::to_string(names.size()) + "\r\n";
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            text += "[PLC" + n + "]\r\nName=" + names[i] + "\r\nAddress=10.0.0." + n +
                    "\r\nComMode=1\r\nComAddr=" + n + "\r\n";
        }
        writeFile(text);
    }

    CMainFrame& openFrame() {
        frame_ = std::make_unique<CMainFrame>(dir_.path().toStdString());
        return *frame_;
    }

    CLeftView& view() { return *frame_->leftView(); }
    QTreeWidgetItem* root() { return view().rootItem(); }

    void select(int position) {
        QTreeWidgetItem* item = position == 0 ? root() : root()->child(position - 1);
        view().tree()->setCurrentItem(item);
    }

    std::vector<std::string> treeNames() {
        std::vector<std::string> names;
        for (int i = 0; i < root()->childCount(); ++i) {
            names.push_back(root()->child(i)->text(0).toStdString());
        }
        return names;
    }

    CDeviceDlg* dialog() { return frame_->deviceDialog(); }

    void type(const std::string& name, const std::string& address, const std::string& comAddr) {
        findControl<QLineEdit>(dialog(), ids::kDeviceName)->setText(QString::fromStdString(name));
        findControl<QComboBox>(dialog(), ids::kDeviceAddress)
            ->setEditText(QString::fromStdString(address));
        findControl<QLineEdit>(dialog(), ids::kDeviceComAddr)
            ->setText(QString::fromStdString(comAddr));
    }

    void pressOk() { findControl<QPushButton>(dialog(), ids::kOk)->click(); }

    QTemporaryDir dir_;
    std::unique_ptr<CMainFrame> frame_;
    std::vector<std::string> messages_;
    std::vector<MessageBoxStyle> styles_;
    MessageBoxHook previousHook_;
};
