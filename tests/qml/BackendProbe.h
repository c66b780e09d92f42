#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// What the QML tests need beyond the UI's own interface: the record of the
// test back end's calls, and the state writes that only the back end makes.
// Each operation takes the test back end as QML sees it, App.Backend.
class BackendProbe : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QStringList calls(QObject* backend) const;
    Q_INVOKABLE void clearCalls(QObject* backend) const;

    // Keys busy, completed, progress, actionLabel, progressLabel, bottomLabel;
    // a key left out keeps its value.
    Q_INVOKABLE void setPatch(QObject* backend, const QVariantMap& fields) const;
    // A whole session reply: keys authenticated, userName, vornPoints,
    // donatePoints, faction, accountStatus, ip, token; a key left out takes
    // its initial value.
    Q_INVOKABLE void setSession(QObject* backend, const QVariantMap& fields) const;
    Q_INVOKABLE void setServerStatus(QObject* backend, int status) const;
    // A promotion that ends the given number of seconds from now; zero or
    // less is one that has ended.
    Q_INVOKABLE void setPromotion(QObject* backend, double bonus, int secondsLeft) const;
    Q_INVOKABLE void setLoginBusy(QObject* backend, bool busy) const;
    // A news reply: each item a map of category, title, desc and dateUtc.
    Q_INVOKABLE void setNews(QObject* backend, const QVariantList& items) const;
    // The settings as loaded at start, on a monitor that offers exactly the
    // given sizes ("1920x1080"): keys language, fullscreen, resolution,
    // notifyBoss, notifyEvent, notifyOther and modes.
    Q_INVOKABLE void loadSettings(QObject* backend, const QVariantMap& fields) const;
};
