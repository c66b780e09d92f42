#include "app/PatchState.h"

#include "app/StoreIfChanged.h"

PatchState::PatchState(QObject* parent) : QObject(parent) {}

PatchState::~PatchState() = default;

void PatchState::setActionLabel(const QString& value)
{
    if (storeIfChanged(m_actionLabel, value))
        emit changed();
}

void PatchState::setBottomLabel(const QString& value)
{
    if (storeIfChanged(m_bottomLabel, value))
        emit changed();
}

void PatchState::setProgressLabel(const QString& value)
{
    if (storeIfChanged(m_progressLabel, value))
        emit changed();
}

void PatchState::setProgress(double value)
{
    if (storeIfChanged(m_progress, value))
        emit changed();
}

void PatchState::setBusy(bool value)
{
    if (storeIfChanged(m_busy, value))
        emit changed();
}

void PatchState::setCompleted(bool value)
{
    if (storeIfChanged(m_completed, value))
        emit changed();
}
