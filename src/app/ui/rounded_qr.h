// The invitation QR code as the share page shows and shares it: rounded
// modules on white, with the application icon on a white plate in the
// centre. Error correction H, so the code still reads with the centre
// covered.
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace RoundedQr {

// One fifth of the code's side.
constexpr double kIconShare = 0.2;

// A `side`-pixel square image with `margin` pixels of white on each side of
// the code. Null when the text cannot be encoded or the size is too small.
QImage draw(const QString& text, int side, int margin);

} // namespace RoundedQr

class RoundedQrItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The white border, in the item's own units (logical pixels).
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
public:
    explicit RoundedQrItem(QQuickItem* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    qreal margin() const { return m_margin; }
    void setMargin(qreal margin);

    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void marginChanged();

private:
    QString m_text;
    qreal m_margin = 0;
    // The last drawing, kept while text and size stay the same.
    QImage m_image;
    QString m_imageKey;
};
