#include "app/SessionState.h"

SessionState::SessionState(QObject* parent) : QObject(parent) {}

SessionState::~SessionState() = default;

void SessionState::assign(const Fields& fields)
{
    m_fields = fields;
    emit changed();
}

void SessionState::clearSession()
{
    Fields cleared;
    cleared.token = m_fields.token;
    m_fields = cleared;
    emit changed();
}

void SessionState::setToken(const QString& token)
{
    m_fields.token = token;
}
