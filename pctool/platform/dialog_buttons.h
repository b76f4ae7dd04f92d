// The 确定 / 取消 row at the foot of the tool's dialogs (ids 1 and 2, as every dialog of
// the Windows tool had them): 确定 is the default button and runs `onOk`, which decides
// whether the dialog closes; 取消 rejects it.
#pragma once

#include <functional>

class QDialog;
class QHBoxLayout;

QHBoxLayout* OkCancelRow(QDialog* dialog, std::function<void()> onOk);
