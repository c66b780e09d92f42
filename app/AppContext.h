#pragma once

#include <QObject>

class ErrorState;
class LoginState;
class PatchState;
class SessionState;

class AppContext : public QObject
{
    Q_OBJECT

public:
    explicit AppContext(QObject* parent = nullptr);
    ~AppContext() override;

    void onMainWindowLoaded();

    ErrorState* error = nullptr;
    SessionState* session = nullptr;
    LoginState* login = nullptr;
    PatchState* patch = nullptr;
};
