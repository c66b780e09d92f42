#include "ErrorState.h"

ErrorState::ErrorState(QObject* parent) : QObject(parent) {}

ErrorState::~ErrorState() = default;

void ErrorState::showError(const QString& message, bool fatal)
{
    m_message = message;
    m_fatal = fatal;
    m_visible = !message.isEmpty();
    emit changed();
}

void ErrorState::clear()
{
    if (!m_message.isEmpty())
        m_message.clear();
    m_visible = false;
    m_fatal = false;
    emit changed();
}
