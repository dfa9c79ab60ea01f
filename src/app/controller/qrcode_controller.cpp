/*
 * Drives the QR sign-in screen. getData fetches a check token and an address, stores them and
 * starts polling; a timer then launches a _poll coroutine each interval with the token of that
 * moment. A poll answer updates isExpired, and once it carries a non-zero userId it marks the
 * hand-over as done, stops the timer, closes the top route and passes the token to the registered
 * UserController. Each coroutine keeps a QPointer to the controller and stops after its await if
 * the controller was destroyed. qrImage separately renders text into a QImage with libqrencode.
 */
#include "controller/qrcode_controller.h"

#include "common/app_logger.h"
#include "common/json_fields.h"
#include "common/service_locator.h"
#include "controller/user_controller.h"
#include "http/app_api.h"
#include "services/ui_feedback.h"

#include <QPainter>
#include <QPointer>
#include <QUrl>

#include <qrencode.h>

namespace {

// Throws DecodeError when the answer is not an object, lacks the key or holds a non-string there;
// the caller's catch handles it.
QString requiredText(const Json& object, const char* key)
{
    const Json* value = object.is_object() ? jsonf::member(object, key) : nullptr;
    if (!value || !value->is_string())
        throw DecodeError(key, "text");
    return QString::fromStdString(value->get<std::string>());
}

} // namespace

QrCodeController::QrCodeController(QObject* parent)
    : QObject(parent)
{
}

QrCodeController::~QrCodeController() = default;

QString QrCodeController::qrSource() const
{
    if (m_url.isEmpty() || m_url == kErrorUrl)
        return {};
    // Percent-encoding keeps slashes and query characters of the address inside a single path
    // segment after the provider name.
    return QStringLiteral("image://qr/") + QString::fromUtf8(QUrl::toPercentEncoding(m_url));
}

void QrCodeController::_setUrl(const QString& url)
{
    m_url = url;
    emit urlChanged();
}

void QrCodeController::_setCheckToken(const QString& token)
{
    m_checkToken = token;
    emit checkTokenChanged();
}

void QrCodeController::getData()
{
    // Starts the fetch without waiting for it; the callback is empty, so nothing is done with the
    // finished task.
    QCoro::connect(getDataAsync(), this, [] {});
}

QCoro::Task<void> QrCodeController::getDataAsync()
{
    QPointer<QrCodeController> self(this);
    try {
        auto request = AppApi::getLoginQrCode();
        const Json answer = co_await request;
        if (!self)
            co_return;
        // Both fields are read before any state changes, so a malformed answer leaves the old
        // token and address in place and goes to the catch.
        const QString token = requiredText(answer, "checkToken");
        const QString url = requiredText(answer, "url");
        // A new code opens hand-over again, so polls for it may confirm.
        m_handedOver = false;
        _setCheckToken(token);
        _setUrl(url);
        // Polling restarts with the new token; getCheckToken stops any running timer first.
        getCheckToken();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // The error sentinel makes qrSource empty; the check token is left unchanged.
        _setUrl(kErrorUrl);
        AppLogger::error(QStringLiteral("getLoginQrCode failed"), AppLogger::describe(e));
    }
}

void QrCodeController::getCheckToken()
{
    _stopPolling();
    // An empty token means no code was ever fetched, so a new fetch starts instead; if it
    // succeeds, it restarts polling itself.
    if (m_checkToken.isEmpty()) {
        getData();
        return;
    }
    // The timer has no parent: the unique_ptr owns it, and _stopPolling destroys it.
    m_pollTimer = std::make_unique<QTimer>();
    m_pollTimer->setInterval(pollInterval);
    // Each tick polls with the token of that moment; ticks do not wait for
    // earlier answers.
    connect(m_pollTimer.get(), &QTimer::timeout, this, [this] { QCoro::connect(_poll(m_checkToken), this, [] {}); });
    // The first poll comes one interval after start, e.g. 2000 ms with kPollInterval.
    m_pollTimer->start();
}

QCoro::Task<void> QrCodeController::_poll(QString token)
{
    QPointer<QrCodeController> self(this);
    try {
        auto request = AppApi::checkLoginQrCode(token);
        const Json answer = co_await request;
        // An answer that arrives after a hand-over is dropped, so a confirmation already handled
        // cannot close another route or sign in again.
        if (!self || m_handedOver)
            co_return;
        // A missing or non-boolean isExpired throws; the catch only logs it, and polling goes on.
        const Json* expired = answer.is_object() ? jsonf::member(answer, "isExpired") : nullptr;
        if (!expired || !expired->is_boolean())
            throw DecodeError("isExpired", "boolean");
        m_isExpired = expired->get<bool>();
        emit pollAnswered();
        const std::optional<qint64> userId = jsonf::optInt(answer, "userId");
        // A missing or zero userId means nobody has confirmed yet; the timer keeps polling.
        if (!userId || *userId == 0)
            co_return;
        // The flag is set first, so overlapping polls that resume later stop at the check above.
        m_handedOver = true;
        _stopPolling();
        UiFeedback::instance().closeTopRoute();
        if (auto* users = ServiceLocator::find<UserController>())
            users->loginQrCode(token);
        else
            AppLogger::error(QStringLiteral("QR sign-in confirmed but no user controller is registered"));
        emit confirmed();
    } catch (const std::exception& e) {
        // The timer keeps running: the next tick polls again.
        AppLogger::error(QStringLiteral("checkLoginQrCode failed"), AppLogger::describe(e));
    }
}

void QrCodeController::_stopPolling()
{
    if (m_pollTimer) {
        m_pollTimer->stop();
        // Destroying the timer also drops its timeout connection, so no further polls start.
        m_pollTimer.reset();
    }
}

void QrCodeController::onClose()
{
    _stopPolling();
}

QImage QrCodeController::qrImage(const QString& text, int moduleSize)
{
    constexpr int kQuietZone = 4;
    // A module size below 1 cannot draw anything, so a null image is returned.
    if (moduleSize < 1)
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets libqrencode choose the smallest version that fits at level H; it returns null
    // when the text cannot be encoded.
    QRcode* code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_H);
    if (!code)
        return {};
    // Side in pixels, e.g. a 25-module code with moduleSize 8 gives (25 + 8) * 8 = 264.
    const int side = (code->width + 2 * kQuietZone) * moduleSize;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                painter.fillRect((x + kQuietZone) * moduleSize, (y + kQuietZone) * moduleSize, moduleSize, moduleSize,
                                 Qt::black);
    // The painter is ended before the image it paints on is returned, and the code is freed once
    // it is no longer read.
    painter.end();
    QRcode_free(code);
    return image;
}
