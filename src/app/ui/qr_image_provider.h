// Draws QR codes for the screens: "image://qr/<text, percent-encoded>" is
// the code of that text, as QrCodeController::qrImage draws it.
#pragma once

#include <QQuickImageProvider>

class QrImageProvider : public QQuickImageProvider
{
public:
    static inline const QString kProviderId = QStringLiteral("qr");

    QrImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};
