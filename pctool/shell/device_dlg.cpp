/*
 * Builds the device form, keeps the address choices in step with the chosen communication mode,
 * and hands the typed fields to the accept callback on OK. The widgets read the public m_ fields
 * only in Refresh, so Refresh must run after the frame sets those fields. OnOK writes the fields
 * back before the callback decides whether the dialog hides. Modes 1 to 3 map to radio button
 * indices 0 to 2; the construction loop, Refresh and CheckedComMode all rely on that mapping.
 */
#include "pctool/shell/device_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/dialog_buttons.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/registry/serial_ports.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// These values equal the radio index plus one, which is why m_radios[mode - 1] selects the button
// for a mode.
constexpr int kModeWifi = 1;
constexpr int kMode485 = 2;
constexpr int kModeSerial = 3;
// Wide enough for a /dev/serial/by-id/ path to be read whole.
constexpr int kAddressMinWidth = 260;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

CDeviceDlg::CDeviceDlg(QWidget* owner, Accept accept)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint), m_accept(std::move(accept)) {
    withId(this, ids::kDeviceDialog);
    setWindowTitle(utf8("设备信息"));
    setModal(false);

    m_nameEdit = withId(new QLineEdit, ids::kDeviceName);
    m_addressBox = withId(new QComboBox, ids::kDeviceAddress);
    m_addressBox->setEditable(true);
    // With NoInsert, a typed path is never added as an item, so the list holds only the ports
    // ListSerialPorts found; the typed text is read through currentText.
    m_addressBox->setInsertPolicy(QComboBox::NoInsert);
    m_addressBox->setMinimumWidth(kAddressMinWidth);
    m_comAddrEdit = withId(new QLineEdit, ids::kDeviceComAddr);
    m_addressLabel = withId(new QLabel(utf8(kLabelInitial)), ids::kAddressLabel);
    // No key in the file holds a port: a Wi-Fi board is always reached on 5000.
    auto* portEdit = withId(new QLineEdit(QStringLiteral("5000")), ids::kDevicePort);
    portEdit->setReadOnly(true);
    // The field only displays the port: OnOK never reads it.
    portEdit->setEnabled(false);
    m_fastTimingBox = new QCheckBox(utf8(kFastTimingText));
    // With no control id, this object name is the only way to find the box.
    m_fastTimingBox->setObjectName(QString::fromLatin1(kFastTimingName));
    m_fastTimingBox->setToolTip(utf8(kFastTimingTip));

    const struct {
        const char* text;
        int id;
        int comMode;
    } radios[] = {{"wifi通讯", ids::kRadioWifi, kModeWifi},
                  {"485通讯", ids::kRadio485, kMode485},
                  {"串口通讯", ids::kRadioSerial, kModeSerial}};
    auto* modes = new QGroupBox(utf8("通讯方式"));
    auto* modeRow = new QHBoxLayout(modes);
    for (int i = 0; i < 3; ++i) {
        m_radios[i] = withId(new QRadioButton(utf8(radios[i].text)), radios[i].id);
        const int comMode = radios[i].comMode;
        // Each lambda captures its own comMode by value, so every button reports its own mode.
        connect(m_radios[i], &QRadioButton::clicked, this,
                [this, comMode] { OnModeClicked(comMode); });
        modeRow->addWidget(m_radios[i]);
    }

    auto* form = new QGridLayout;
    form->addWidget(new QLabel(utf8("设备名称:")), 0, 0);
    form->addWidget(m_nameEdit, 0, 1);
    form->addWidget(modes, 1, 0, 1, 2);
    form->addWidget(m_addressLabel, 2, 0);
    form->addWidget(m_addressBox, 2, 1);
    form->addWidget(new QLabel(utf8("通讯地址:")), 3, 0);
    form->addWidget(m_comAddrEdit, 3, 1);
    form->addWidget(new QLabel(utf8("设备端口:")), 4, 0);
    form->addWidget(portEdit, 4, 1);
    form->addWidget(m_fastTimingBox, 5, 1);

    // OK runs OnOK, which may leave the dialog open when the callback refuses the fields.
    QHBoxLayout* buttons = OkCancelRow(this, [this] { OnOK(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CDeviceDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the owner once, when first shown; later the user's placement stays.
    if (!m_centred && parentWidget() != nullptr) {
        m_centred = true;
        const QRect owner = parentWidget()->frameGeometry();
        // Moves the dialog so that its centre meets the owner's: an owner centred at (600,400)
        // with a dialog rect centred at (150,100) places the dialog at (450,300).
        move(owner.center() - rect().center());
    }
}

void CDeviceDlg::Refresh() {
    if (m_mode == DeviceDialogMode::Edit) {
        // An out-of-range mode such as 0 leaves the label and the radio buttons as they were.
        if (m_ComMode >= kModeWifi && m_ComMode <= kModeSerial) {
            m_addressLabel->setText(utf8(m_ComMode == kModeWifi ? kLabelIp : kLabelSerial));
            m_radios[m_ComMode - 1]->setChecked(true);
        }
        m_nameEdit->setText(QString::fromStdString(m_name));
        // The ports are offered first because OfferAddresses restores the old text; the next line
        // then replaces that text with the stored address.
        OfferAddresses(CheckedComMode());
        m_addressBox->setEditText(QString::fromStdString(m_address));
        m_comAddrEdit->setText(QString::fromStdString(m_comAddr));
        m_fastTimingBox->setChecked(m_fastTiming);
    } else {
        m_addressLabel->setText(utf8(kLabelAdd));
        m_nameEdit->clear();
        OfferAddresses(CheckedComMode());
        // The Add path clears the texts but does not reset the radio buttons, so the last checked
        // mode carries over.
        m_addressBox->setEditText(QString());
        m_comAddrEdit->clear();
        m_fastTimingBox->setChecked(false);
    }
    m_nameEdit->setFocus();
}

void CDeviceDlg::OnModeClicked(int comMode) {
    m_addressLabel->setText(utf8(comMode == kModeWifi ? kLabelIp : kLabelSerial));
    OfferAddresses(comMode);
}

void CDeviceDlg::OfferAddresses(int comMode) {
    // The text is saved because clear() on an editable combo box also empties its edit text.
    const QString typed = m_addressBox->currentText();
    m_addressBox->clear();
    if (comMode != kModeWifi) {
        // Each call rescans the ports, so a port plugged in since the last scan shows up on the
        // next mode click or Refresh.
        for (const std::string& port : ListSerialPorts()) {
            m_addressBox->addItem(QString::fromStdString(port));
        }
    }
    m_addressBox->setEditText(typed);
}

int CDeviceDlg::CheckedComMode() const {
    for (int i = 0; i < 3; ++i) {
        if (m_radios[i]->isChecked()) {
            return i + 1;
        }
    }
    // With no radio button checked, as before the first edit, the mode counts as Wi-Fi.
    return kModeWifi;
}

void CDeviceDlg::OnOK() {
    DeviceFields fields;
    fields.name = m_nameEdit->text().toStdString();
    fields.address = m_addressBox->currentText().toStdString();
    fields.comAddr = m_comAddrEdit->text().toStdString();
    fields.comMode = CheckedComMode();
    fields.fastTiming = m_fastTimingBox->isChecked();
    // The stored fields are overwritten even when the callback refuses them, so a later Refresh in
    // Edit mode shows what was typed.
    m_name = fields.name;
    m_address = fields.address;
    m_comAddr = fields.comAddr;
    m_ComMode = fields.comMode;
    m_fastTiming = fields.fastTiming;
    // Without a callback the dialog always hides.
    if (!m_accept || m_accept(fields)) {
        hide();
    }
}
