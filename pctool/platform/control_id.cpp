/*
 * An id names an object by its decimal text, so 1002 becomes "1002"; a command also stores the id
 * as data, which findCommand checks after matching the name.
 */
#include "pctool/platform/control_id.h"

QString controlName(int id) {
    return QString::number(id);
}

QAction* asCommand(QAction* action, int id) {
    action->setData(id);
    action->setObjectName(controlName(id));
    return action;
}

int commandId(const QAction* action) {
    bool ok = false;
    const int id = action->data().toInt(&ok);
    return ok ? id : 0;
}

QAction* findCommand(const QObject* root, int id) {
    for (QAction* action : root->findChildren<QAction*>(controlName(id))) {
        if (commandId(action) == id) {
            return action;
        }
    }
    return nullptr;
}
