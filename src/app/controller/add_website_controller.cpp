/*
 * Edits the chosen list of websites for the screen, prepending new texts and saving after each
 * change.
 */
#include "controller/add_website_controller.h"

#include "common/app_logger.h"
#include "services/ui_feedback.h"

AddWebsiteController::AddWebsiteController(QObject* parent)
    : SplitListController(ListKind::sites, parent)
{
}

bool AddWebsiteController::addWeb(const QString& text)
{
    if (!list()) {
        AppLogger::ui(QStringLiteral("addWeb: no list chosen yet"), AppLogLevel::warn);
        return false;
    }
    // The exact-duplicate check comes first, so a blank text already in the list gets the
    // duplicate toast; the untrimmed text is what is stored.
    if (list()->contains(text)) {
        UiFeedback::instance().toast(kDuplicateToast);
        return false;
    }
    if (text.trimmed().isEmpty()) {
        UiFeedback::instance().toast(kEmptyToast);
        return false;
    }
    list()->prepend(text);
    store();
    return true;
}

bool AddWebsiteController::remove(const QString& text)
{
    if (!list()) {
        AppLogger::ui(QStringLiteral("remove: no list chosen yet"), AppLogLevel::warn);
        return false;
    }
    list()->removeOne(text);
    store();
    return true;
}
