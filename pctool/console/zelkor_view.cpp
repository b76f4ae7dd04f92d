#include "pctool/console/zelkor_view.h"

#include "pctool/console/console_host.h"
#include "pctool/platform/control_id.h"
#include "pctool/platform/resource_ids.h"

CZelkorView::CZelkorView(ConsoleHost& host, QWidget* parent) : QFrame(parent), m_host(host) {
    withId(this, ids::kConsoleForm);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
}

void CZelkorView::RefreshPanel() {}

void CZelkorView::SetRelayMask(std::uint16_t) {}
