// Controls and commands by their numeric id (resource_ids.h): a control carries its id as
// objectName, a command (QAction) as data and objectName, so code and tests reach a
// control the way the Windows tool's code did, by number, without holding pointers to
// every widget.
#pragma once

#include <QAction>
#include <QObject>
#include <QString>
#include <QWidget>

QString controlName(int id);

// Names `widget` by `id`; returns the widget for chaining.
template <typename W> W* withId(W* widget, int id) {
    widget->setObjectName(controlName(id));
    return widget;
}

// Makes `action` the command `id`; returns it.
QAction* asCommand(QAction* action, int id);

// The command id of an action, or 0 for one that is not a command.
int commandId(const QAction* action);

// The control `id` among the descendants of `root`, or nullptr.
template <typename W = QWidget> W* findControl(const QObject* root, int id) {
    return root->findChild<W*>(controlName(id));
}

// The command `id` among the actions of `root` and its descendants, or nullptr.
QAction* findCommand(const QObject* root, int id);
