#pragma once

#include <QObject>
#include <QString>

class ErrorState;
class PatchState;
class ServerState;
class SessionState;

// Whether the player may start the game, and if not, why: worked out again
// whenever one of the watched objects changes.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canPlay READ canPlay NOTIFY changed)
    Q_PROPERTY(QString playDisabledReason READ playDisabledReason NOTIFY changed)

public:
    AppState(SessionState* session, PatchState* patch, ErrorState* error, ServerState* server,
             QObject* parent = nullptr);
    ~AppState() override;

    bool canPlay() const { return m_canPlay; }
    QString playDisabledReason() const { return m_playDisabledReason; }

    void recompute();

signals:
    void changed();

private:
    QString disabledReason() const;

    SessionState* m_session = nullptr;
    PatchState* m_patch = nullptr;
    ErrorState* m_error = nullptr;
    ServerState* m_server = nullptr;
    bool m_canPlay = false;
    QString m_playDisabledReason;
};
