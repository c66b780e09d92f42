#include "app/AppState.h"

#include "app/ErrorState.h"
#include "app/PatchState.h"
#include "app/ServerState.h"
#include "app/SessionState.h"

namespace {

// Accounts from this status up may play while the server is down or closed
// for maintenance.
constexpr quint8 kBypassServerStatus = 16;

} // namespace

AppState::AppState(SessionState* session, PatchState* patch, ErrorState* error, ServerState* server,
                   QObject* parent)
    : QObject(parent), m_session(session), m_patch(patch), m_error(error), m_server(server)
{
    connect(m_session, &SessionState::changed, this, &AppState::recompute);
    connect(m_patch, &PatchState::changed, this, &AppState::recompute);
    connect(m_error, &ErrorState::changed, this, &AppState::recompute);
    connect(m_server, &ServerState::changed, this, &AppState::recompute);
    recompute();
}

AppState::~AppState() = default;

void AppState::recompute()
{
    const QString reason = disabledReason();
    const bool canPlay = reason.isEmpty();
    if (canPlay == m_canPlay && reason == m_playDisabledReason)
        return;
    m_canPlay = canPlay;
    m_playDisabledReason = reason;
    emit changed();
}

// The first test that applies decides; an empty reason opens the gate.
QString AppState::disabledReason() const
{
    if (m_error->fatal())
        return QStringLiteral("Fatal error");
    if (!m_patch->completed())
        return m_patch->busy() ? QStringLiteral("Updating...") : QStringLiteral("Update required");
    if (!m_session->authenticated())
        return QStringLiteral("Login required");
    const SERVER_STATUS status = m_server->serverStatus();
    if (status == SERVER_STATUS::ONLINE || m_session->accountStatus() >= kBypassServerStatus)
        return QString();
    if (status == SERVER_STATUS::MAINTENANCE)
        return QStringLiteral("MAINTENANCE");
    return QStringLiteral("SERVER OFFLINE");
}
