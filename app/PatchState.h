#pragma once

#include <QObject>
#include <QString>

class PatchState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    Q_PROPERTY(QString bottomLabel READ bottomLabel NOTIFY changed)
    Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool completed READ completed NOTIFY changed)

public:
    explicit PatchState(QObject* parent = nullptr);
    ~PatchState() override;

    QString actionLabel() const { return m_actionLabel; }
    QString bottomLabel() const { return m_bottomLabel; }
    QString progressLabel() const { return m_progressLabel; }
    double progress() const { return m_progress; }
    bool busy() const { return m_busy; }
    bool completed() const { return m_completed; }

    void setActionLabel(const QString& value);
    void setBottomLabel(const QString& value);
    void setProgressLabel(const QString& value);
    void setProgress(double value);
    void setBusy(bool value);
    void setCompleted(bool value);

signals:
    void changed();

private:
    // One space keeps the footer's label lines at their height before the
    // first update text arrives.
    QString m_actionLabel = QStringLiteral(" ");
    QString m_bottomLabel;
    QString m_progressLabel = QStringLiteral(" ");
    double m_progress = 0.0;
    bool m_busy = false;
    bool m_completed = false;
};
