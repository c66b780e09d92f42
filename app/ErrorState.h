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
    // repeated error. A non-fatal error never replaces a fatal one (it is
    // logged instead): the popup's OK must still quit and Play stay closed.
    Q_INVOKABLE void showError(const QString& message, bool fatal = false);
    // The popup's own dismissal; it is never offered for a fatal error, whose
    // OK quits.
    Q_INVOKABLE void clear();
    // The clear before a request: it leaves a fatal error in place.
    void clearUnlessFatal();

signals:
    void changed();

private:
    void write(const QString& message, bool fatal);

    QString m_message;
    bool m_visible = false;
    bool m_fatal = false;
};
