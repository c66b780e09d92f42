#include "app/ErrorState.h"

#include "app/EscapedControls.h"

#include <QDebug>

ErrorState::ErrorState(QObject* parent) : QObject(parent) {}

ErrorState::~ErrorState() = default;

void ErrorState::showError(const QString& message, bool fatal)
{
    write(message, fatal);
}

void ErrorState::clearUnlessFatal()
{
    write(QString(), false);
}

// Every back-end write comes through here, so no writer can take a fatal
// error away.
void ErrorState::write(const QString& message, bool fatal)
{
    if (m_fatal && !fatal) {
        if (!message.isEmpty())
            qWarning().noquote() << "Not shown over the fatal error:" << escapedControls(message);
        return;
    }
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
