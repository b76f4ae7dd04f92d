/*
 * Builds the two reusable settings rows. fieldCell dequeues by identifier; only a newly made cell
 * gets a TextField, named so it can be found again, with onEdit connected to it. Every call,
 * whether the cell is new or reused, then reapplies the caption, tag, frame, keyboard, input view,
 * colour and text from the row. confirmCell does the same for the centred confirm label.
 */
#include "phone/settings/settings_cells.h"

#include "phone/platform/view_tag.h"

#include <QLabel>

namespace settings {

namespace {
constexpr const char* kFieldName = "settingsField";
const QColor kGrey(0x80, 0x80, 0x80);
} // namespace

TableViewCell* fieldCell(TableScreen& screen, const FieldRow& row,
                         const std::function<void(TextField*)>& onEdit) {
    TableViewCell* cell = screen.dequeueReusableCellWithIdentifier(kFieldCellIdentifier);
    if (cell == nullptr) {
        cell = new TableViewCell(kFieldCellIdentifier);
        // The field is built with the first row's tag; setViewTag below retags it on every use.
        auto* field = new TextField(row.tag, cell);
        field->setObjectName(kFieldName);
        // The connection is made once, so a reused cell keeps the onEdit it was first given.
        QObject::connect(field, &TextField::editingChanged, field, onEdit);
    }
    auto* field = cell->findChild<TextField*>(kFieldName);
    cell->textLabel()->setText(row.caption);
    setViewTag(field, row.tag);
    field->setGeometry(row.frame);
    field->setKeyboardType(row.keyboard);
    field->setInputViewEmpty(row.inputViewEmpty);
    QPalette palette = field->palette();
    // A non-grey row takes the screen's text colour, so a reused grey field turns back to normal.
    palette.setColor(QPalette::Text, row.grey ? kGrey : screen.palette().color(QPalette::Text));
    field->setPalette(palette);
    // Only when it differs: a field being edited keeps its cursor through a redraw.
    if (field->text() != row.text) {
        field->setText(row.text);
    }
    return cell;
}

TableViewCell* confirmCell(TableScreen& screen) {
    TableViewCell* cell = screen.dequeueReusableCellWithIdentifier(kConfirmCellIdentifier);
    if (cell == nullptr) {
        cell = new TableViewCell(kConfirmCellIdentifier);
    }
    cell->textLabel()->setText(QString::fromUtf8(kConfirmText));
    cell->textLabel()->setAlignment(Qt::AlignCenter);
    return cell;
}

} // namespace settings
