/*
 * Builds the tray menu first, then the tray icon when the desktop has a tray. In both cases it
 * tells the app that the tray is ready. Each menu entry carries its identifier as its object name,
 * which is also the catalogue key for its label, so relabel can translate the entries again on a
 * language change.
 */
#include "ui/system_tray.h"

#include "common/app_logger.h"
#include "l10n/s.h"
#include "ui/catalogue.h"
#include "ui/corv_app.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
const QString kIconPath = QStringLiteral(":/qt/qml/Corvane/assets/images/app_icon.svg");
}

SystemTray::SystemTray(CorvApp& app, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_menu(std::make_unique<QMenu>())
{
    // The empty key stands for the separator, which gets no object name.
    for (const char* key : {"show", "", "exit"}) {
        QAction* action = m_menu->addAction(QString());
        const QString id = QString::fromLatin1(key);
        if (id.isEmpty()) {
            action->setSeparator(true);
            action->setEnabled(false);
            continue;
        }
        action->setObjectName(id);
        // id is captured by value, so each action reports its own key.
        connect(action, &QAction::triggered, this, [this, id] { onMenuItemClick(id); });
    }
    relabel();
    connect(&SCatalogue::instance(), &SCatalogue::languageChanged, this, &SystemTray::relabel);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        AppLogger::ui(QStringLiteral("no system tray on this desktop; the tray icon is left out"), AppLogLevel::warn);
        // The app is still told the tray is ready, but setTrayHostShown is never called.
        m_app.setTrayReady();
        return;
    }
    m_icon = std::make_unique<QSystemTrayIcon>(QIcon(kIconPath));
    m_icon->setToolTip(QStringLiteral("Corvane"));
    // m_icon is declared after m_menu, so it is destroyed first, before the menu it uses.
    m_icon->setContextMenu(m_menu.get()); // the right button pops it up
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click shows the window; other activation reasons are ignored.
        if (reason == QSystemTrayIcon::Trigger)
            m_app.showWindow();
    });
    m_icon->show();
    m_app.setTrayHostShown(true);
    m_app.setTrayReady();
}

// Defined here, where QMenu and QSystemTrayIcon are complete, as unique_ptr's deleter requires.
SystemTray::~SystemTray() = default;

bool SystemTray::visible() const
{
    return m_icon && m_icon->isVisible();
}

void SystemTray::relabel()
{
    for (QAction* action : m_menu->actions()) {
        // The separator has no object name and keeps its empty text.
        if (!action->objectName().isEmpty())
            action->setText(S::text(action->objectName().toStdString()));
    }
}

void SystemTray::onMenuItemClick(const QString& key)
{
    if (key == QLatin1String("show"))
        m_app.showWindow();
    else if (key == QLatin1String("exit"))
        m_app.exitApp(); // hides the window first
}
