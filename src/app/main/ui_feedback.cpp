/*
 * A process-wide signal hub: each method only emits a signal. instance() creates one heap object
 * that is never deleted.
 */
#include "main/ui_feedback.h"

UiFeedback& UiFeedback::instance()
{
    static UiFeedback* feedback = new UiFeedback(); // lives until the process ends
    return *feedback;
}

void UiFeedback::toast(const QString& text, std::chrono::milliseconds duration)
{
    emit toastRequested(text, static_cast<int>(duration.count()));
}

void UiFeedback::showLoading()
{
    emit loadingChanged(true);
}

void UiFeedback::hideLoading()
{
    emit loadingChanged(false);
}
