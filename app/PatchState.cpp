#include "PatchState.h"

PatchState::PatchState(QObject* parent) : QObject(parent) {}

PatchState::~PatchState() = default;

void PatchState::setActionLabel(const QString& value)
{
    if (m_actionLabel == value)
        return;
    m_actionLabel = value;
    emit changed();
}

void PatchState::setBottomLabel(const QString& value)
{
    if (m_bottomLabel == value)
        return;
    m_bottomLabel = value;
    emit changed();
}

void PatchState::setProgressLabel(const QString& value)
{
    if (m_progressLabel == value)
        return;
    m_progressLabel = value;
    emit changed();
}

void PatchState::setProgress(double value)
{
    // Exact comparison on purpose: a NaN never equals itself and so counts as
    // a change.
    if (m_progress == value)
        return;
    m_progress = value;
    emit changed();
}

void PatchState::setBusy(bool value)
{
    if (m_busy == value)
        return;
    m_busy = value;
    emit changed();
}

void PatchState::setCompleted(bool value)
{
    if (m_completed == value)
        return;
    m_completed = value;
    emit changed();
}
