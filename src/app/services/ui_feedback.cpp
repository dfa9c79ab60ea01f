/*
 * Turns controller calls into signals the QML screens listen to, through one process-wide object;
 * only the loading and screen flags are kept as state.
 */
#include "services/ui_feedback.h"

#include <QJSEngine>

UiFeedback& UiFeedback::instance()
{
    static UiFeedback* feedback = new UiFeedback(); // lives until the process ends
    return *feedback;
}

UiFeedback* UiFeedback::create(QQmlEngine*, QJSEngine*)
{
    UiFeedback* feedback = &instance();
    // Keeps QML from deleting the shared instance when its engine is torn down.
    QJSEngine::setObjectOwnership(feedback, QJSEngine::CppOwnership);
    return feedback;
}

void UiFeedback::setHasScreen(bool hasScreen)
{
    if (m_hasScreen == hasScreen)
        return;
    m_hasScreen = hasScreen;
    emit hasScreenChanged();
}

void UiFeedback::toast(const QString& text, std::chrono::milliseconds duration)
{
    emit toastRequested(text, static_cast<int>(duration.count()));
}

void UiFeedback::showLoading()
{
    m_loading = true;
    emit loadingChanged(true);
}

void UiFeedback::hideLoading()
{
    m_loading = false;
    emit loadingChanged(false);
}
