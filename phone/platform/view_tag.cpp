/*
 * Stores tags as a dynamic "tag" property on the widget. viewWithTag searches breadth first,
 * queueing each widget's direct children behind those already waiting, so shallower matches win.
 */
#include "phone/platform/view_tag.h"

#include <QVariant>
#include <QWidget>

#include <deque>

namespace {
constexpr const char* kTagProperty = "tag";
constexpr int kNoTag = -1;
} // namespace

void setViewTag(QWidget* view, int tag) {
    if (view != nullptr) {
        view->setProperty(kTagProperty, tag);
    }
}

int viewTag(const QWidget* view) {
    if (view == nullptr) {
        return kNoTag;
    }
    bool ok = false;
    // An absent property is an invalid QVariant whose toInt clears ok, so an untagged view reads
    // as -1.
    const int tag = view->property(kTagProperty).toInt(&ok);
    return ok ? tag : kNoTag;
}

QWidget* viewWithTag(QWidget* root, int tag) {
    std::deque<QWidget*> queue;
    if (root != nullptr) {
        queue.push_back(root);
    }
    while (!queue.empty()) {
        QWidget* view = queue.front();
        queue.pop_front();
        if (viewTag(view) == tag) {
            return view;
        }
        for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            queue.push_back(child);
        }
    }
    return nullptr;
}
