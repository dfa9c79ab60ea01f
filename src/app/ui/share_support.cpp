/*
 * Backs the invitation page. The link is cached in m_link and rebuilt from the global app data
 * after a sign-in or a profile change. The code and the counters are read live from the user
 * controller and announced again through userChanged on profile or language changes. The QR image
 * is drawn from the cached link, saved to the Documents folder and handed to the platform share
 * sheet. Submitting a friend's code runs as a coroutine that touches this object afterwards only
 * if it still exists.
 */
#include "ui/share_support.h"

#include "common/app_config.h"
#include "common/app_logger.h"
#include "common/number_format.h"
#include "common/service_locator.h"
#include "controller/user_controller.h"
#include "controller/user_support.h"
#include "http/app_api.h"
#include "l10n/current_locale.h"
#include "l10n/s.h"
#include "model/global_data.h"
#include "platform/clipboard.h"
#include "platform/share_sheet.h"
#include "services/ui_feedback.h"
#include "ui/rounded_qr.h"

#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStandardPaths>
#include <qcoro/qcorotask.h>


namespace {

// Returns null when no controller is registered; every reader below then falls back to an empty or
// zero value.
UserController* users()
{
    return ServiceLocator::find<UserController>();
}

} // namespace

ShareSupport::ShareSupport(QObject* parent)
    : QObject(parent)
{
    // The link is filled before any signal arrives, so the property has a value at its first read.
    updateLink();
    // The counters are figures in the interface language.
    connect(&CurrentLocale::notifier(), &LanguageNotifier::changed, this, &ShareSupport::userChanged);
    if (UserController* controller = users()) {
        connect(controller, &UserController::userDataChanged, this, &ShareSupport::userChanged);
        // The controller announces a new profile before it stores it, and
        // the link follows the stored one: read it once the event is over.
        connect(controller, &UserController::userDataChanged, this, &ShareSupport::updateLink, Qt::QueuedConnection);
        // A sign-in is delivered queued for the same reason, so the link reads the stored number.
        connect(controller, &UserController::signedIn, this, &ShareSupport::updateLink, Qt::QueuedConnection);
    }
}

QString ShareSupport::invitationLink(const QString& webSite, const QString& userNumber)
{
    // A number 1234 gives webSite + "/share?code=1234"; with no user number the link ends in
    // "code=".
    return webSite + QStringLiteral("/share?code=") + userNumber;
}

void ShareSupport::updateLink()
{
    const auto& user = GlobalData::appData().userData;
    const QString number = user.userNumber ? QString::number(*user.userNumber) : QString();
    const QString link = invitationLink(AppConfig::get().webSite, number);
    // Both signals can arrive for one change; the second one finds the link unchanged and emits
    // nothing.
    if (link == m_link)
        return;
    m_link = link;
    emit linkChanged();
}

QString ShareSupport::invitationCode() const
{
    const UserController* controller = users();
    // Reads the controller's profile directly, unlike updateLink, which reads the global app data.
    const auto number = controller ? controller->userData().userNumber : std::nullopt;
    return number ? QString::number(*number) : QString();
}

QString ShareSupport::referredCount() const
{
    const UserController* controller = users();
    // Formatted in the current locale, which is why a language change emits userChanged.
    return number_format::whole(controller ? controller->userData().agentNum : 0, CurrentLocale::get());
}

QString ShareSupport::bonus() const
{
    const UserController* controller = users();
    return decimalText(controller ? controller->userData().earn : 0.0);
}

QString ShareSupport::decimalText(double value)
{
    return number_format::atLeastOneDecimal(value, CurrentLocale::get());
}

qint64 ShareSupport::codeNumber(const QString& text)
{
    bool ok = false;
    // Surrounding spaces are accepted, so " 42 " gives 42. Text such as "abc", an empty string or
    // a figure outside qint64 sets ok to false and gives 0.
    const qint64 number = text.trimmed().toLongLong(&ok);
    return ok ? number : 0;
}

QString ShareSupport::qrFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
        .filePath(QLatin1String(kQrFileName));
}

bool ShareSupport::writeQrFile() const
{
    const QString path = qrFilePath();
    const QImage image = RoundedQr::draw(m_link, kQrFileSide, kQrFileMargin);
    QSaveFile file(path);
    // The chain stops at the first failure: a null image, a folder that cannot be made, open, PNG
    // encoding or commit. QSaveFile replaces the target only on commit, so a failure leaves an
    // existing file as it was.
    const bool written = !image.isNull() && QDir().mkpath(QFileInfo(path).absolutePath()) &&
                         file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
    if (!written)
        AppLogger::ui(QStringLiteral("could not write the invitation QR file %1 (%2)").arg(path, file.errorString()),
                      AppLogLevel::warn);
    return written;
}

void ShareSupport::shareQrCode(QQuickItem* anchor)
{
    if (!writeQrFile())
        return;
    // Without an anchor or a window, area stays an empty QRect and the share sheet gets no window.
    QQuickWindow* window = anchor ? anchor->window() : nullptr;
    QRect area;
    if (window)
        area = QRect(0, 0, window->width() * 2 / 3, window->height());
    ShareSheet::current().shareFile(qrFilePath(), window, area);
}

void ShareSupport::copyCode()
{
    Clipboard::current().setText(invitationCode());
    UiFeedback::instance().toast(S::text("copySuccessful"));
}

void ShareSupport::copyLink()
{
    Clipboard::current().setText(m_link);
    UiFeedback::instance().toast(QStringLiteral("Copy successful"));
}

void ShareSupport::setSubmitting(bool submitting)
{
    if (submitting == m_submitting)
        return;
    m_submitting = submitting;
    emit submittingChanged();
}

void ShareSupport::submitCode(const QString& text)
{
    // submitting turns true before the request, so QML can disable the button while it runs.
    setSubmitting(true);
    UiFeedback::instance().showLoading();
    QPointer<ShareSupport> self(this);
    // self and number are coroutine parameters, which are copied into the coroutine frame.
    // Captures would belong to the lambda object, which ends with this statement.
    [](QPointer<ShareSupport> self, qint64 number) -> QCoro::Task<void> {
        bool ok = false;
        try {
            co_await AppApi::enterCode(number);
            ok = true;
        } catch (const std::exception& e) {
            // Any failure is reported through toastFailure and leaves ok false.
            user_support::toastFailure(QStringLiteral("enterCode"), e);
        }
        if (ok)
            UiFeedback::instance().toast(S::text("submitSuccessful"));
        // The loading indicator is hidden on both outcomes, even if the page object is gone.
        UiFeedback::instance().hideLoading();
        if (!self)
            co_return;
        self->setSubmitting(false);
        // submitted is emitted after submitting is false, so listeners see the settled state.
        emit self->submitted(ok);
    }(self, codeNumber(text));
}
