// What every screen walk of the screenshot tool shares: waiting without
// blocking the event loop, and the Walker that, at every screen state,
// checks the state was reached and then saves a picture or looks for texts
// that do not fit. A state that is not reached ends the walk: a picture of
// the wrong state is worse than none.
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
#include <initializer_list>
#include <stdexcept>
#include <vector>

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

// What a screen state needs: nothing when it holds, otherwise what is
// missing, in words ("status is connectError, expected connected").
using Expect = std::function<QString()>;

// How long a state may take to come: a connect or a sign-in against the
// simulator on a loaded machine takes seconds, never a minute.
inline constexpr int kStateDeadlineMs = 60'000;

// A step whose state did not come; the walk ends with it.
class StepNotReached : public std::runtime_error
{
public:
    StepNotReached(const QString& step, const QString& missing)
        : std::runtime_error(QStringLiteral("%1: state not reached: %2").arg(step, missing).toStdString())
    {
    }
};

// Every one of `expects`, the first missing one reported.
inline Expect allOf(std::initializer_list<Expect> expects)
{
    return [list = std::vector<Expect>(expects)] {
        for (const Expect& expect : list)
            if (QString missing = expect(); !missing.isEmpty())
                return missing;
        return QString();
    };
}

inline Expect holds(std::function<bool()> condition, QString what)
{
    return [condition = std::move(condition), what = std::move(what)] { return condition() ? QString() : what; };
}

inline QString describe(const QVariant& value)
{
    return value.isValid() ? QStringLiteral("\u201c%1\u201d").arg(value.toString()) : QStringLiteral("nothing");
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

    // The state is awaited, then left to settle, and must still hold.
    void shoot(const QString& lang, const QString& screen, const QString& state, const Expect& expect,
               int settleMs = 800)
    {
        const QString step = QStringLiteral("%1 \u00b7 %2/%3").arg(lang, screen, state);
        waitFor([&] { return expect().isEmpty(); }, kStateDeadlineMs);
        settle(settleMs); // animations run 200–750 ms
        if (const QString missing = expect(); !missing.isEmpty())
            throw StepNotReached(step, missing);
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

    // Checks a state the walk needs but takes no picture of.
    void require(const QString& lang, const QString& what, const Expect& expect) const
    {
        waitFor([&] { return expect().isEmpty(); }, kStateDeadlineMs);
        if (const QString missing = expect(); !missing.isEmpty())
            throw StepNotReached(lang + QStringLiteral(" \u00b7 ") + what, missing);
    }

    // An item that must be there for the walk to go on.
    QQuickItem* requireItem(const QString& lang, const char* name) const
    {
        require(lang, QString::fromLatin1(name),
                holds([&] { return item(name) != nullptr; }, QStringLiteral("no such item")));
        return item(name);
    }

    // The page of that name is the one on show.
    Expect pageShown(const char* name) const
    {
        return holds([this, name] { return visibleItem(name) != nullptr; },
                     QStringLiteral("the page %1 is not shown").arg(QLatin1String(name)));
    }

    // A popup (dialog, alert) has opened: its opening transition is over.
    static Expect popupOpen(const std::function<QObject*()>& popup, const QString& name)
    {
        return holds(
            [popup] {
                QObject* p = popup();
                return p && p->property("opened").toBool();
            },
            QStringLiteral("the %1 is not open").arg(name));
    }

    // The toast shows `text`.
    Expect toastShows(const QString& text) const
    {
        return [this, text] {
            QQuickItem* toast = item("toast");
            if (!toast || !toast->property("showing").toBool())
                return QStringLiteral("no toast shows");
            const QString shown = toast->property("text").toString();
            return shown == text
                       ? QString()
                       : QStringLiteral("the toast shows %1, expected %2").arg(describe(shown), describe(text));
        };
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

// A dialog the feedback host draws ("rewardDialog", "premiumDialog",
// "updateDialog"), once it has been asked for.
inline std::function<QObject*()> hostDialog(const Walker& w, const char* property)
{
    return [&w, property]() -> QObject* {
        QQuickItem* host = w.item("feedbackHost");
        return host ? host->property(property).value<QObject*>() : nullptr;
    };
}

// Closes a popup and waits until it is gone from the picture.
inline void closePopup(QObject* popup)
{
    if (!popup)
        return;
    QMetaObject::invokeMethod(popup, "close");
    waitFor([&] { return !popup->property("visible").toBool(); }, kStateDeadlineMs);
    settle(50);
}

inline void closeRewardDialog(Walker& w)
{
    closePopup(hostDialog(w, "rewardDialog")());
}

// A navigator's page transition has ended (the screen left is gone).
inline void waitForNavigator(QQuickItem* navigator)
{
    settle(20);
    waitFor([&] { return !navigator->property("busy").toBool(); }, kStateDeadlineMs);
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
