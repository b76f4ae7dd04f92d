#include "phone/platform/image_view.h"

#include "phone/platform/image_named.h"

ImageView::ImageView(QWidget* parent) : QLabel(parent) {
    setScaledContents(true);
    // Taps go to the cell or screen beneath, as on the phone.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageView::setImageNamed(const QString& name) {
    if (name == imageName_) {
        return;
    }
    imageName_ = name;
    setPixmap(imageNamed(name.toStdString()));
}
