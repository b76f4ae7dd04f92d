// The channel naming dialog "通道命名" (resource 107): one edit, prefilled with the name
// the panel shows, that takes no more than the file holds for a name (62 GBK bytes, a
// Chinese character counting two, never half a character) and no line break. Modal,
// opened by the panel's 通道名 button. It never touches the file: 确定 hands the name to
// the panel, which stores it and says whether the dialog may close; a name the file's
// encoding cannot hold is refused here first.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;

class CChannelNameDlg : public QDialog {
public:
    static constexpr const char* kCaption = "通道命名";
    static constexpr const char* kRefuseNotInGbk = "通道名中有无法保存的字符，请换用其他文字!";
    // %1: the limit in bytes.
    static constexpr const char* kRefuseTooLong = "通道名太长，最多%1个字节(一个汉字占2个字节)!";
    static constexpr const char* kRefuseControl = "通道名不能含有换行等控制字符!";

    // Called on 确定 with the name; true lets the dialog close.
    using Accept = std::function<bool(const QString& name)>;

    CChannelNameDlg(const QString& name, Accept accept, QWidget* parent = nullptr);

    // The name shown at the start, then as typed when 确定 was last pressed.
    QString m_name;

    // 确定 as the user presses it.
    void OnOK();

private:
    Accept m_accept;
    QLineEdit* m_edit;
};
