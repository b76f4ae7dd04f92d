/*
 * Builds the right-hand pane as a sunken, styled frame tagged with the console form's id.
 */
#include "pctool/shell/zelkor_view.h"

#include "pctool/platform/control_id.h"
#include "pctool/platform/resource_ids.h"

CZelkorView::CZelkorView(QWidget* parent) : QFrame(parent) {
    withId(this, ids::kConsoleForm);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
}
