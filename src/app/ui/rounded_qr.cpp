#include "ui/rounded_qr.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace {

const QString kIconPath = QStringLiteral(":/qt/qml/Corvane/assets/images/app_icon.svg");

// The icon rendered at its final size, so it stays crisp at any scale.
QImage iconImage(int side)
{
    QImageReader reader(kIconPath);
    reader.setScaledSize(QSize(side, side));
    return reader.read();
}

struct QrCodeDeleter
{
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QImage RoundedQr::draw(const QString& text, int side, int margin)
{
    if (side <= 0 || margin < 0 || side <= 2 * margin)
        return {};
    const QByteArray utf8 = text.toUtf8();
    const std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_H));
    if (!code)
        return {};
    const int count = code->width;
    const double module = double(side - 2 * margin) / count;
    // Below two pixels a module cannot be rounded or read reliably.
    if (module < 2)
        return {};
    const auto dark = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < count && y < count && (code->data[y * count + x] & 1);
    };

    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Each dark module is a rounded square; neighbours are joined by the
    // half-modules between their centres, so only the outer corners of a
    // shape are round and the code keeps its full contrast.
    const double radius = module * 0.4;
    QPainterPath path;
    // One path, filled once: where shapes overlap there is no seam.
    path.setFillRule(Qt::WindingFill);
    for (int y = 0; y < count; ++y) {
        for (int x = 0; x < count; ++x) {
            if (!dark(x, y))
                continue;
            const QRectF cell(margin + x * module, margin + y * module, module, module);
            path.addRoundedRect(cell, radius, radius);
            if (dark(x + 1, y))
                path.addRect(QRectF(cell.center().x(), cell.top(), module, module));
            if (dark(x, y + 1))
                path.addRect(QRectF(cell.left(), cell.center().y(), module, module));
        }
    }
    painter.drawPath(path);

    // The icon, one fifth of the code, on a white plate one module wider
    // on every side so no module touches it.
    const double iconSide = std::round((side - 2 * margin) * RoundedQr::kIconShare);
    const double plateSide = iconSide + 2 * module;
    const QRectF plate((side - plateSide) / 2, (side - plateSide) / 2, plateSide, plateSide);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(plate, module * 1.2, module * 1.2);
    const QImage icon = iconImage(int(iconSide));
    if (!icon.isNull())
        painter.drawImage(QPointF((side - icon.width()) / 2.0, (side - icon.height()) / 2.0), icon);
    painter.end();
    return image;
}

RoundedQrItem::RoundedQrItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedQrItem::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    update();
}

void RoundedQrItem::setMargin(qreal margin)
{
    if (qFuzzyCompare(margin, m_margin))
        return;
    m_margin = margin;
    emit marginChanged();
    update();
}

void RoundedQrItem::paint(QPainter* painter)
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int side = int(std::floor(std::min(width(), height()) * ratio));
    const int margin = int(std::round(m_margin * ratio));
    const QString key = QStringLiteral("%1/%2/").arg(side).arg(margin) + m_text;
    if (key != m_imageKey) {
        m_image = m_text.isEmpty() ? QImage() : RoundedQr::draw(m_text, side, margin);
        m_image.setDevicePixelRatio(ratio);
        m_imageKey = key;
    }
    if (!m_image.isNull())
        painter->drawImage(QPointF(0, 0), m_image);
}
