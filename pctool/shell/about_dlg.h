// The about box (resource 100): program icon, name and version, one 确定 button. Modal.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
