// Edits the websites of one split-tunnelling mode (AppData.bypassSiteList or
// routeSiteList), newest first, stored exactly as typed. Created with its
// screen and discarded with it.
#pragma once

#include "controller/split_list_controller.h"

#include <QtQml/qqmlregistration.h>

class AddWebsiteController : public SplitListController
{
    Q_OBJECT
    QML_ELEMENT
public:
    // Toasts; fixed English texts.
    static inline const QString kDuplicateToast = QStringLiteral("The record already exists.");
    static inline const QString kEmptyToast = QStringLiteral("The website cannot be empty.");

    explicit AddWebsiteController(QObject* parent = nullptr);

    // Puts `text` first in the list; a text already there (exactly) or a
    // blank one is refused with a toast. True when added.
    Q_INVOKABLE bool addWeb(const QString& text);
    // Takes out the first occurrence of `text`, if any.
    Q_INVOKABLE bool remove(const QString& text);
};
