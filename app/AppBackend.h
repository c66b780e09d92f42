#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class AppContext;
class LoginService;
class QJSEngine;
class QQmlEngine;

class AppBackend : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Backend)
    QML_SINGLETON

public:
    explicit AppBackend(QObject* parent = nullptr);
    ~AppBackend() override;

    static AppBackend* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    AppContext* context() const { return m_context; }
    LoginService* loginService() const;

    Q_INVOKABLE void onMainWindowLoaded();

private:
    AppContext* m_context = nullptr;
};
