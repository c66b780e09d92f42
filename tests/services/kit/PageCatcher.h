#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Handles the browser's pages for a test: what the launcher opens is
// recorded instead of shown.
class PageCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void openUrl(const QUrl& url) { opened.append(url); }
};
