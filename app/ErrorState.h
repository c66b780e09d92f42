#pragma once

#include <QObject>
#include <QString>

class ErrorState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(bool fatal READ fatal NOTIFY changed)

public:
    explicit ErrorState(QObject* parent = nullptr);
    ~ErrorState() override;

    QString message() const { return m_message; }
    bool visible() const { return m_visible; }
    bool fatal() const { return m_fatal; }

    // Always emits, even when nothing differs: the popup must reappear for a
    // repeated error.
    Q_INVOKABLE void showError(const QString& message, bool fatal = false);
    Q_INVOKABLE void clear();

signals:
    void changed();

private:
    QString m_message;
    bool m_visible = false;
    bool m_fatal = false;
};
