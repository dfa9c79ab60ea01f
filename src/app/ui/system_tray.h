// The tray icon and its menu: Show, a separator, Exit. The menu exists even
// where the desktop has no tray host, so the program starts the same way
// everywhere (and tests can press its items).
#pragma once

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class CorvApp;

class SystemTray : public QObject
{
    Q_OBJECT
public:
    explicit SystemTray(CorvApp& app, QObject* parent = nullptr);
    ~SystemTray() override;

    // Whether a tray host shows the icon.
    bool visible() const;
    QMenu* menu() const { return m_menu.get(); }

    // A click on a menu item, by its identifier ("show", "exit"); any other
    // identifier is ignored.
    void onMenuItemClick(const QString& key);

private:
    void relabel();

    CorvApp& m_app;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
