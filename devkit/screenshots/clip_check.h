// Looks through what a window shows for texts that do not fit: a label the
// layout cut short, or one painted past its own box, a clipping container or
// the window. Each finding names the catalogue key the text came from, so a
// report reads "de · settings/top · autoConnect: …".
#pragma once

#include <QList>
#include <QString>

class QQuickWindow;

namespace shots {

struct ClipFinding
{
    QString key;     // the catalogue key, or "(data)" for a text not from the catalogue
    QString text;    // what is shown
    QString problem; // how it does not fit
};

// `language` picks the table the shown texts are traced back to.
QList<ClipFinding> findClippedTexts(QQuickWindow* window, const QString& language);

} // namespace shots
