// Sign-in by QR code: fetches a one-time sign-in address and its check
// token, polls the service until another signed-in device confirms the code,
// then hands the check token to the user controller. One per QR-code screen.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

// Created by its screen and discarded with it.
class QrCodeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    // The code's picture for an Image: "image://qr/…", empty while there is
    // no address (loading or error).
    Q_PROPERTY(QString qrSource READ qrSource NOTIFY urlChanged)
    Q_PROPERTY(QString checkToken READ checkToken NOTIFY checkTokenChanged)
    Q_PROPERTY(bool isExpired READ isExpired NOTIFY pollAnswered)

public:
    static constexpr std::chrono::milliseconds kPollInterval{2000};
    static inline const QString kErrorUrl = QStringLiteral("error");

    explicit QrCodeController(QObject* parent = nullptr);
    ~QrCodeController() override;

    // Empty while the code is being fetched, "error" when fetching failed.
    QString url() const { return m_url; }
    QString checkToken() const { return m_checkToken; }
    QString qrSource() const;
    // What the last poll answer said; nothing else depends on it.
    bool isExpired() const { return m_isExpired; }
    bool isPolling() const { return m_pollTimer != nullptr; }

    Q_INVOKABLE void getData();
    QCoro::Task<void> getDataAsync();
    // (Re)starts polling with the current check token. Without a token (the
    // first fetch failed) there is nothing to poll for: a new code is fetched.
    Q_INVOKABLE void getCheckToken();
    void onClose();

    // The QR image of `text`: black modules on white, `moduleSize` pixels
    // each, with a quiet zone of four modules; high error correction so a
    // centre picture may cover part of it. A null image when it cannot be
    // encoded.
    static QImage qrImage(const QString& text, int moduleSize = 8);

    // Tests may shorten the poll.
    std::chrono::milliseconds pollInterval = kPollInterval;

signals:
    void urlChanged();
    void checkTokenChanged();
    void pollAnswered();
    // A device confirmed the code; the sign-in has been handed over.
    void confirmed();

private:
    QCoro::Task<void> _poll(QString token);
    void _setUrl(const QString& url);
    void _setCheckToken(const QString& token);
    void _stopPolling();

    QString m_url;
    QString m_checkToken;
    bool m_isExpired = false;
    // Set once a confirmation has been handed over: answers of polls still
    // in flight must not close a second screen or sign in twice.
    bool m_handedOver = false;
    std::unique_ptr<QTimer> m_pollTimer;
};
