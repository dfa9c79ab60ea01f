// Text from outside the program (a provider's error, a page's message, a
// server's refusal) as the log may hold it.
#pragma once

#include <QString>

inline constexpr qsizetype kMaxOutsideTextChars = 200;

// One log line's worth: backslashes, line breaks and other control or
// direction characters escaped ("\n", "\x1b", "\u202e"), and cut after
// `maxChars` characters with "…" marking the cut, never inside an escape or
// a character. Raw, a line break in it would forge a log entry of its own.
QString outsideTextForLog(const QString& text, qsizetype maxChars = kMaxOutsideTextChars);
