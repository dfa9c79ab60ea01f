#include "common/outside_text.h"

#include <algorithm>

namespace {

// How one UTF-16 unit of outside text is written; null when it stays as it is.
QString escapedUnit(char16_t c)
{
    switch (c) {
    case u'\\': return QStringLiteral("\\\\");
    case u'\n': return QStringLiteral("\\n");
    case u'\r': return QStringLiteral("\\r");
    case u'\t': return QStringLiteral("\\t");
    default: break;
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
    // Line and paragraph separators, and the marks that reorder what a
    // viewer shows.
    const bool invisible = c == 0x2028 || c == 0x2029 || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
                           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
    if (invisible)
        return QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
    return {};
}

} // namespace

QString outsideTextForLog(const QString& text, qsizetype maxChars)
{
    QString out;
    out.reserve(std::min(text.size(), maxChars) + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        QString piece = escapedUnit(c);
        if (piece.isNull()) {
            const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            if (pair)
                piece = text.mid(i++, 2);
            else if (QChar::isSurrogate(c))
                piece = QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
            else
                piece = QChar(c);
        }
        // Never half an escape or half a character.
        if (out.size() + piece.size() > maxChars)
            return out + QStringLiteral("…");
        out += piece;
    }
    return out;
}
