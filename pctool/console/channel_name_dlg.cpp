#include "pctool/console/channel_name_dlg.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/dialog_buttons.h"
#include "pctool/platform/message_box.h"
#include "pctool/platform/resource_ids.h"
#include "pctool/registry/channel_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>

namespace {

constexpr int kEditMinWidth = 260;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// Refuses every edit (typing, a paste, an input method's text) that would make the name
// longer than the file holds or put a line break in it: the edit keeps what it had, so a
// character is never cut in half. A character GBK lacks is let in, so that 确定 can say
// why it will not do, instead of the key doing nothing.
class ChannelNameValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override {
        // A name copied from a text file or a sheet often ends in a line break: it is
        // dropped, not the whole paste.
        while (input.endsWith(QLatin1Char('\n')) || input.endsWith(QLatin1Char('\r'))) {
            input.chop(1);
        }
        position = std::min(position, static_cast<int>(input.size()));
        switch (CheckChannelName(input.toStdString())) {
        case ChannelNameCheck::TooLong:
        case ChannelNameCheck::LineBreak:
            return Invalid;
        case ChannelNameCheck::Fits:
        case ChannelNameCheck::NotInGbk:
            break;
        }
        return Acceptable;
    }
};

} // namespace

CChannelNameDlg::CChannelNameDlg(const QString& name, Accept accept, QWidget* parent)
    : QDialog(parent), m_name(name), m_accept(std::move(accept)) {
    withId(this, ids::kChannelNameDialog);
    setWindowTitle(utf8(kCaption));
    setModal(true);

    m_edit = withId(new QLineEdit, ids::kChannelNameEdit);
    m_edit->setMinimumWidth(kEditMinWidth);
    m_edit->setValidator(new ChannelNameValidator(m_edit));
    m_edit->setText(m_name);
    m_edit->selectAll();

    QHBoxLayout* buttons = OkCancelRow(this, [this] { OnOK(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_edit);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CChannelNameDlg::OnOK() {
    m_name = m_edit->text();
    // The edit refuses what is too long as it is typed; a name shown at the start may
    // still be (a file edited by hand).
    QString refusal;
    switch (CheckChannelName(m_name.toStdString())) {
    case ChannelNameCheck::Fits:
        break;
    case ChannelNameCheck::TooLong:
        refusal = utf8(kRefuseTooLong).arg(kChannelNameMaxBytes);
        break;
    case ChannelNameCheck::LineBreak:
        refusal = utf8(kRefuseControl);
        break;
    case ChannelNameCheck::NotInGbk:
        refusal = utf8(kRefuseNotInGbk);
        break;
    }
    if (!refusal.isEmpty()) {
        MessageBox(refusal, MessageBoxStyle::Plain, this);
        return;
    }
    if (m_accept && !m_accept(m_name)) {
        return;
    }
    accept();
}
