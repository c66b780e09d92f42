#pragma once

#include "app/DisplayModeSource.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class SettingsState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString langCode READ langCode WRITE setLangCode NOTIFY changed)
    Q_PROPERTY(QString langFilename READ langFilename NOTIFY changed)
    Q_PROPERTY(bool fullscreen READ fullscreen WRITE setFullscreen NOTIFY changed)
    Q_PROPERTY(QString resolutionName READ resolutionName NOTIFY changed)
    Q_PROPERTY(QStringList resolutionNames READ resolutionNames NOTIFY changed)
    Q_PROPERTY(bool notifyBoss READ notifyBoss WRITE setNotifyBoss NOTIFY changed)
    Q_PROPERTY(bool notifyEvent READ notifyEvent WRITE setNotifyEvent NOTIFY changed)
    Q_PROPERTY(bool notifyOther READ notifyOther WRITE setNotifyOther NOTIFY changed)

public:
    explicit SettingsState(QObject* parent = nullptr);
    ~SettingsState() override;

    QString langCode() const { return m_langCode; }
    QString langFilename() const;
    bool fullscreen() const { return m_fullscreen; }
    QSize resolution() const { return m_resolution; }
    QString resolutionName() const;
    QStringList resolutionNames() const { return m_resolutionNames; }
    bool notifyBoss() const { return m_notifyBoss; }
    bool notifyEvent() const { return m_notifyEvent; }
    bool notifyOther() const { return m_notifyOther; }

    // Stores the code without surrounding white space.
    void setLangCode(const QString& value);
    Q_INVOKABLE void setFullscreen(bool v);
    void setResolution(const QSize& value);
    // Takes only a size that is on offer, named exactly as offered.
    Q_INVOKABLE void setResolutionName(const QString& name);
    void setNotifyBoss(bool value);
    void setNotifyEvent(bool value);
    void setNotifyOther(bool value);

    // The settings as read at start: stored together, with the language and
    // size made usable and the offered sizes rebuilt, then one emission.
    void applyLoaded(const QString& language, bool fullscreen, const QSize& size, bool notifyBoss,
                     bool notifyEvent, bool notifyOther);

    void setDisplayModeSource(std::unique_ptr<DisplayModeSource> source);

signals:
    void changed();

private:
    QString m_langCode = QStringLiteral("EN");
    bool m_fullscreen = false;
    QSize m_resolution = QSize(1366, 768);
    QStringList m_resolutionNames;
    bool m_notifyBoss = false;
    bool m_notifyEvent = false;
    bool m_notifyOther = false;
    std::unique_ptr<DisplayModeSource> m_displayModes;
};
