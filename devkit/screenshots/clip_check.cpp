/*
 * Walks a window's item tree from its content item, carrying down the scene rectangle that
 * clipping ancestors still leave visible, and checks each visible QQuickText it reaches. A text is
 * reported when the layout truncated it and it traces to a catalogue key, when its glyphs are
 * wider than its box without eliding, or when they land outside the carried rectangle. Each
 * finding is traced to a key by matching the shown text against the language's catalogue texts,
 * longest first.
 */
#include "clip_check.h"

#include "l10n/s.h"

#include <QFlags>
#include <QHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

namespace shots {

namespace {

// With one pixel of slack, a 100.6 px wide text in a 100 px box is not reported, but a 101.2 px
// one is.
constexpr qreal kSlack = 1.0; // sub-pixel rounding of the text layout

// Every text of the language, longest first, for tracing a shown text (which
// may be composed, "Email: ada@…") back to its key.
QList<std::pair<QString, QString>> catalogueTexts(const QString& language)
{
    QList<std::pair<QString, QString>> out;
    for (const QString& key : S::keys()) {
        const QString text = S::text(key.toStdString(), language);
        // Texts of one character or none are left out, so they never claim a shown text.
        if (text.size() >= 2)
            out.append({text, key});
    }
    // Longest first makes the containment pass in keyOf take the most specific text: a shown text
    // holding both "Connect" and "Connect now" is traced to the longer one.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return out;
}

QString keyOf(const QString& shown, const QList<std::pair<QString, QString>>& texts)
{
    for (const auto& [text, key] : texts)
        if (shown == text)
            return key;
    // Containment only counts for texts of four or more characters, so short words do not claim
    // composed texts; anything unmatched is "(data)".
    for (const auto& [text, key] : texts)
        if (text.size() >= 4 && shown.contains(text))
            return key;
    return QStringLiteral("(data)");
}

// Where the glyphs of a Text item land, in its own coordinates.
QRectF paintedRect(QQuickItem* text)
{
    const qreal contentWidth = text->property("contentWidth").toReal();
    const qreal contentHeight = text->property("contentHeight").toReal();
    const int align = text->property("effectiveHorizontalAlignment").toInt();
    qreal left = 0;
    // Offsets follow the alignment: a 200 px box with 150 px of content gives left 50 when
    // right-aligned and 25 when centred; wider content gives a negative offset.
    if (align & Qt::AlignRight)
        left = text->width() - contentWidth;
    else if (align & Qt::AlignHCenter)
        left = (text->width() - contentWidth) / 2;
    const int valign = text->property("verticalAlignment").toInt();
    qreal top = 0;
    if (valign & Qt::AlignBottom)
        top = text->height() - contentHeight;
    else if (valign & Qt::AlignVCenter)
        top = (text->height() - contentHeight) / 2;
    return {left, top, contentWidth, contentHeight};
}

bool isScrolledContent(QQuickItem* item)
{
    // Any Flickable ancestor counts, so texts inside a list are never judged vertically.
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->inherits("QQuickFlickable"))
            return true;
    return false;
}

struct Walk
{
    QQuickWindow* window;
    QList<std::pair<QString, QString>> texts;
    QList<ClipFinding> findings;

    void report(QQuickItem* item, const QString& problem)
    {
        const QString shown = item->property("text").toString();
        findings.append({keyOf(shown, texts), shown, problem});
    }

    void checkText(QQuickItem* item, const QRectF& clipScene)
    {
        const QString shown = item->property("text").toString();
        if (shown.trimmed().isEmpty())
            return;
        const bool elides = item->property("elide").toInt() != Qt::ElideNone;
        // A truncated text ends its check here, whether reported or not; the geometry checks below
        // run only for texts laid out in full.
        if (item->property("truncated").toBool()) {
            // Data (an address, a device name) is elided by design; a label is not.
            if (keyOf(shown, texts) != QLatin1String("(data)"))
                report(item, QStringLiteral("cut short (%1 × %2 px, %3 line(s) shown)")
                                 .arg(qRound(item->width()))
                                 .arg(qRound(item->height()))
                                 .arg(item->property("lineCount").toInt()));
            return;
        }
        const QRectF painted = paintedRect(item);
        // A box of zero width is skipped for this check.
        if (!elides && painted.width() > item->width() + kSlack && item->width() > 0)
            report(item, QStringLiteral("%1 px wider than its box").arg(qRound(painted.width() - item->width())));
        const QRectF scene = item->mapRectToScene(painted);
        // Inside the window, or at least inside whatever clips it; content a
        // list scrolls may lie above or below the view.
        const bool scrolls = isScrolledContent(item);
        const QRectF bounds = clipScene;
        const bool outLeft = scene.left() < bounds.left() - kSlack;
        const bool outRight = scene.right() > bounds.right() + kSlack;
        const bool outVertically =
            !scrolls && (scene.top() < bounds.top() - kSlack || scene.bottom() > bounds.bottom() + kSlack);
        if (outLeft || outRight || outVertically)
            report(item, QStringLiteral("painted outside %1")
                             .arg(bounds == QRectF(QPointF(0, 0), window->size()) ? QStringLiteral("the window")
                                                                                  : QStringLiteral("its container")));
    }

    void visit(QQuickItem* item, QRectF clipScene)
    {
        // An invisible or nearly transparent item hides its whole subtree from the check.
        if (!item->isVisible() || item->opacity() <= 0.01)
            return;
        // A Text's own clip does not narrow the rectangle, so overflow it hides is still found.
        if (item->clip() && !item->inherits("QQuickText")) {
            const QRectF own = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            // A list clips vertically to scroll; its rows are judged across.
            if (item->inherits("QQuickFlickable"))
                clipScene = QRectF(own.left(), clipScene.top(), own.width(), clipScene.height()).intersected(clipScene);
            else
                clipScene = own.intersected(clipScene);
            // An empty intersection means the subtree cannot show, so it is not visited.
            if (clipScene.isEmpty())
                return; // nothing of it shows
        }
        // Inputs and edits stop the descent but are not checked; only QQuickText goes to
        // checkText.
        if (item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) {
            if (item->inherits("QQuickText"))
                checkText(item, clipScene);
            return;
        }
        for (QQuickItem* child : item->childItems())
            visit(child, clipScene);
    }
};

} // namespace

QList<ClipFinding> findClippedTexts(QQuickWindow* window, const QString& language)
{
    Walk walk{window, catalogueTexts(language), {}};
    walk.visit(window->contentItem(), QRectF(QPointF(0, 0), window->size()));
    return walk.findings;
}

} // namespace shots
