#include "pctool/console/trigger_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/dialog_buttons.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Items of the level list: the index is the level the board is sent.
constexpr const char* kLevelItems[] = {"低电平0", "高电平1"};
constexpr int kPeriodEditWidth = 60;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

CTriggerDlg::CTriggerDlg(int deviceIndex, int channel, const TriggerSetting& stored, Accept accept,
                         QWidget* parent)
    : QDialog(parent), m_deviceIndex(deviceIndex), m_channel(channel), m_accept(std::move(accept)) {
    withId(this, ids::kTriggerDialog);
    setWindowTitle(utf8(kCaption));
    setModal(true);

    m_pulseBox = withId(new QCheckBox(utf8("采用点动方式")), ids::kTriggerPulseBox);
    m_levelBox = withId(new QCheckBox(utf8("采用电平方式")), ids::kTriggerLevelBox);
    m_levelList = withId(new QComboBox, ids::kTriggerLevelList);
    for (const char* item : kLevelItems) {
        m_levelList->addItem(utf8(item));
    }
    m_periodEdit = withId(new QLineEdit, ids::kTriggerPeriodEdit);
    m_periodEdit->setMaxLength(kPeriodMaxChars);
    m_periodEdit->setFixedWidth(kPeriodEditWidth);
    connect(m_pulseBox, &QCheckBox::clicked, this, &CTriggerDlg::OnPulseBoxClicked);
    connect(m_levelBox, &QCheckBox::clicked, this, &CTriggerDlg::OnLevelBoxClicked);

    auto* boxes = new QHBoxLayout;
    boxes->addWidget(m_pulseBox);
    boxes->addSpacing(16);
    boxes->addWidget(m_levelBox);
    boxes->addStretch(1);
    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(utf8("点动电平:")), 0, 0);
    fields->addWidget(m_levelList, 0, 1, 1, 2, Qt::AlignLeft);
    fields->addWidget(new QLabel(utf8("点动周期:")), 1, 0);
    fields->addWidget(m_periodEdit, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("s")), 1, 2);
    fields->setColumnStretch(2, 1);

    QHBoxLayout* buttons = OkCancelRow(this, [this] { OnOK(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(boxes);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The list shows 高电平1 unless the file holds low level: a stored level the list
    // has no item for (-1 left by an older tool, or a hand-edited 5) stays on 高电平1,
    // which is also the level a click then pulses, so 确定 never stores a level the
    // board byte cannot carry.
    m_levelList->setCurrentIndex(kPulseLevelHigh);
    if (stored.press == 1) {
        m_pulseBox->setChecked(true);
        m_levelBox->setChecked(false);
        EnablePulseFields(true);
        // As stored, so that what the file holds is what the user sees and corrects.
        m_periodEdit->setText(QString::fromStdString(stored.periodText));
        if (stored.level == kPulseLevelLow || stored.level == kPulseLevelHigh) {
            m_levelList->setCurrentIndex(stored.level);
        }
    } else {
        m_pulseBox->setChecked(false);
        m_levelBox->setChecked(true);
        EnablePulseFields(false);
    }
}

void CTriggerDlg::EnablePulseFields(bool enable) {
    m_periodEdit->setEnabled(enable);
    m_levelList->setEnabled(enable);
}

// Ticking one mode clears the other; clearing a box leaves the other as it is, so both
// may end clear, which 确定 stores as level mode.
void CTriggerDlg::OnPulseBoxClicked(bool ticked) {
    if (ticked) {
        m_levelBox->setChecked(false);
        EnablePulseFields(true);
    }
}

void CTriggerDlg::OnLevelBoxClicked(bool ticked) {
    if (ticked) {
        m_pulseBox->setChecked(false);
        EnablePulseFields(false);
    }
}

void CTriggerDlg::OnOK() {
    m_periodText = m_periodEdit->text().toStdString();
    int press = 0;
    int period = 0;
    int level = 0;
    if (m_pulseBox->isChecked()) {
        m_levelBox->setChecked(false);
        const int typed = AtoiValue(m_periodText);
        if (typed == 0) {
            MessageBox(utf8(kRefusePeriodZero), MessageBoxStyle::Plain, this);
            return;
        }
        if (typed < kPulsePeriodMin || typed > kPulsePeriodMax) {
            MessageBox(utf8(kRefusePeriodRange), MessageBoxStyle::Plain, this);
            return;
        }
        press = 1;
        period = typed;
        level = m_levelList->currentIndex();
    }
    if (m_accept && !m_accept(press, period, level)) {
        return;
    }
    m_press = press;
    m_period = period;
    m_level = level;
    accept();
}
