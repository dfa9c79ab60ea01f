// What every screen walk of the screenshot tool shares: waiting without
// blocking the event loop, and the Walker that, at every screen state, saves
// a picture or looks for texts that do not fit.
#pragma once

#include "clip_check.h"
#include "quick_find.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMap>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>

#include <cstdio>
#include <functional>

namespace simtest {
class Sim;
}

namespace shots {

inline void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct Shot
{
    QString file;
    QString caption;
};

class Walker
{
public:
    enum class Mode { pictures, clipCheck };

    Walker(QQuickWindow* window, QString outDir, Mode mode = Mode::pictures)
        : m_window(window)
        , m_out(std::move(outDir))
        , m_mode(mode)
    {
    }

    QQuickItem* item(const char* name) const { return corvane_test::findItem(m_window, name); }
    QQuickItem* visibleItem(const char* name) const
    {
        return corvane_test::findVisibleItem(m_window->contentItem(), QLatin1String(name));
    }

    void shoot(const QString& lang, const QString& screen, const QString& state, int settleMs = 800)
    {
        settle(settleMs); // animations run 200–750 ms
        if (m_mode == Mode::clipCheck) {
            for (const ClipFinding& f : findClippedTexts(m_window, lang))
                m_findings.append(QStringLiteral("%1 · %2/%3 · %4: \u201c%5\u201d %6")
                                      .arg(lang, screen, state, f.key, f.text, f.problem));
            return;
        }
        const QString dir = m_out + u'/' + lang;
        QDir().mkpath(dir);
        const QString name =
            QStringLiteral("%1-%2-%3.png").arg(++m_counter, 2, 10, QLatin1Char('0')).arg(screen, state);
        const QImage image = m_window->grabWindow();
        if (image.isNull() || !image.save(dir + u'/' + name))
            std::fprintf(stderr, "screenshots: could not save %s/%s\n", qPrintable(lang), qPrintable(name));
        m_shots[lang].append({lang + u'/' + name, screen + QStringLiteral(" · ") + state});
    }

    void resetCounter() { m_counter = 0; }
    const QMap<QString, QList<Shot>>& shots() const { return m_shots; }
    const QStringList& findings() const { return m_findings; }

private:
    QQuickWindow* m_window;
    QString m_out;
    Mode m_mode;
    int m_counter = 0;
    QMap<QString, QList<Shot>> m_shots;
    QStringList m_findings;
};

inline void closeRewardDialog(Walker& w)
{
    QQuickItem* host = w.item("feedbackHost");
    if (QObject* dialog = host ? host->property("rewardDialog").value<QObject*>() : nullptr)
        QMetaObject::invokeMethod(dialog, "close");
    settle(300);
}

// A navigator's page transition has ended (the screen left is gone).
inline void waitForNavigator(QQuickItem* navigator)
{
    settle(20);
    waitFor([&] { return !navigator->property("busy").toBool(); }, 3000);
    settle(20);
}
// Pushes `route` (with arguments) on the navigator named `navigator`.
inline void pushRoute(QQuickItem* navigator, const char* route, const QVariantMap& args = {})
{
    QMetaObject::invokeMethod(navigator, "pushRoute", Q_ARG(QVariant, QString::fromLatin1(route)),
                              Q_ARG(QVariant, args.isEmpty() ? QVariant() : QVariant(args)));
    waitForNavigator(navigator);
}
inline void back(QQuickItem* navigator)
{
    QMetaObject::invokeMethod(navigator, "back");
    waitForNavigator(navigator);
}

// The walks, one per area of the screens.
void walkSignIn(Walker& w, const QString& lang, simtest::Sim& sim);
void walkShareAndMessages(Walker& w, const QString& lang, simtest::Sim& sim);
void walkAccount(Walker& w, const QString& lang, simtest::Sim& sim);

} // namespace shots
