#include "tools/webapi/HttpRequest.h"

#include <QUrl>

namespace vorn::webapi {

QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString HttpRequest::decodedPath() const
{
    return QUrl::fromPercentEncoding(path);
}

QUrlQuery HttpRequest::urlQuery() const
{
    return QUrlQuery(QString::fromLatin1(query));
}

} // namespace vorn::webapi
