#pragma once

#include <QUrl>

class QProcess;
class QString;

namespace vorn::bench {

// Starts the development server over the content folder on a free loopback
// port, quiet, and returns its base address once it has said where it
// listens; an invalid address when it did not start.
QUrl startDevServer(QProcess& server, const QString& content);

} // namespace vorn::bench
