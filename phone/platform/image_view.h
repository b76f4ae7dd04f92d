// A view that shows one of the app's images by name (image_named.h), and says which one
// it shows, so a screen's look can be checked without comparing pixels. The image is
// scaled to the view's size, as the phone's image views fill their frame. GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

class ImageView : public QLabel {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    // An unknown name leaves the view empty (image_named.h logs it).
    void setImageNamed(const QString& name);
    QString imageName() const { return imageName_; }

private:
    QString imageName_;
};
