// The rows the three settings sub-screens share: a caption with a text field beside it,
// and the centred "确定" row. Each screen's table reuses them by identifier; a reused
// row keeps its field, which the screen then gives the row's tag and text.
#pragma once

#include "phone/platform/table_screen.h"
#include "phone/platform/text_field.h"

#include <QRect>
#include <QString>

#include <functional>

namespace settings {

inline constexpr const char* kFieldCellIdentifier = "settingsFieldCell";
inline constexpr const char* kConfirmCellIdentifier = "settingsConfirmCell";
inline constexpr const char* kConfirmText = "确定";
// Where a row's field sits unless the screen says otherwise.
inline constexpr QRect kFieldFrame{100, 7, 220, 30};

struct FieldRow {
    QString caption;
    int tag;
    QString text;
    TextField::KeyboardType keyboard = TextField::KeyboardType::Default;
    QRect frame = kFieldFrame;
    bool grey = false;
    bool inputViewEmpty = false;
};

// `onEdit` is wired to the field when the row is first made, so it must stay valid for
// the screen's life (the screen's own updateTextfieldValue).
TableViewCell* fieldCell(TableScreen& screen, const FieldRow& row,
                         const std::function<void(TextField*)>& onEdit);
TableViewCell* confirmCell(TableScreen& screen);

} // namespace settings
