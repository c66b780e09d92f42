#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Handles the browser's pages for a test: what the launcher opens is
// recorded instead of shown.
class PageCatcher : public QObject
{
    Q_OBJECT

public:
    // Becomes the handler of the schemes' pages until `release`.
    void catchSchemes(const QStringList& schemes);
    void release();

    QList<QUrl> opened;

public slots:
    void openUrl(const QUrl& url) { opened.append(url); }

private:
    QStringList m_schemes;
};
