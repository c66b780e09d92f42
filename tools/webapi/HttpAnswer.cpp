#include "tools/webapi/HttpAnswer.h"

namespace vorn::webapi {

namespace {

HttpAnswer withBody(const QByteArray& body, int status, const QByteArray& contentType)
{
    HttpAnswer answer;
    answer.status = status;
    answer.body = body;
    answer.headers.emplaceBack("Content-Type", contentType);
    return answer;
}

} // namespace

HttpAnswer HttpAnswer::json(const QByteArray& body, int status)
{
    return withBody(body, status, "application/json; charset=utf-8");
}

HttpAnswer HttpAnswer::json(const QJsonDocument& document, int status)
{
    return json(document.toJson(QJsonDocument::Compact), status);
}

HttpAnswer HttpAnswer::text(const QByteArray& body, int status)
{
    return withBody(body, status, "text/plain; charset=utf-8");
}

HttpAnswer HttpAnswer::bytes(const QByteArray& body)
{
    HttpAnswer answer = withBody(body, 200, "application/octet-stream");
    answer.honourRange = true;
    return answer;
}

HttpAnswer HttpAnswer::file(const QString& path)
{
    HttpAnswer answer;
    answer.bodyFile = path;
    answer.honourRange = true;
    answer.headers.emplaceBack("Content-Type", "application/octet-stream");
    return answer;
}

HttpAnswer HttpAnswer::redirect(int status, const QByteArray& location)
{
    HttpAnswer answer;
    answer.status = status;
    answer.headers.emplaceBack("Location", location);
    return answer;
}

HttpAnswer HttpAnswer::empty(int status)
{
    HttpAnswer answer;
    answer.status = status;
    return answer;
}

HttpAnswer& HttpAnswer::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.emplaceBack(name, value);
    return *this;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace vorn::webapi
