#include "ui/qr_image_provider.h"

#include "controller/qrcode_controller.h"

#include <QUrl>

QrImageProvider::QrImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image = QrCodeController::qrImage(QUrl::fromPercentEncoding(id.toUtf8()));
    // Scaling is skipped for a null image or when no size was requested. Fast scaling keeps module
    // edges hard, and keeping the aspect ratio keeps the code square.
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (size)
        *size = image.size();
    return image;
}
