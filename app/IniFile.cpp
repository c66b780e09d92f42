#include "app/IniFile.h"

#include <QFile>
#include <QSaveFile>

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

#ifdef Q_OS_WIN
const QByteArray kNativeEol("\r\n");
#else
const QByteArray kNativeEol("\n");
#endif

enum class LineKind
{
    Blank,
    Comment,
    Section,
    Key,
    Other
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isEol(char c)
{
    return c == '\n' || c == '\r';
}

// A line ends at CR, LF or CR LF, as QSettings reads it.
qsizetype lineEnd(const QByteArray& text, qsizetype start)
{
    qsizetype end = start;
    while (end < text.size() && !isEol(text.at(end)))
        ++end;
    if (end == text.size())
        return end;
    const bool crLf = text.at(end) == '\r' && end + 1 < text.size() && text.at(end + 1) == '\n';
    return end + (crLf ? 2 : 1);
}

QByteArray stripEol(const QByteArray& line)
{
    QByteArray text = line;
    while (!text.isEmpty() && isEol(text.back()))
        text.chop(1);
    return text;
}

LineKind kindOf(const QByteArray& body)
{
    const QByteArray text = body.trimmed();
    if (text.isEmpty())
        return LineKind::Blank;
    if (text.startsWith(';') || text.startsWith('#'))
        return LineKind::Comment;
    if (text.startsWith('['))
        return LineKind::Section;
    if (text.contains('='))
        return LineKind::Key;
    return LineKind::Other;
}

QByteArray sectionName(const QByteArray& body)
{
    const QByteArray text = body.trimmed();
    const int close = text.indexOf(']');
    return text.mid(1, close < 0 ? -1 : close - 1).trimmed();
}

QByteArray keyName(const QByteArray& body)
{
    return body.left(body.indexOf('=')).trimmed();
}

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where the value of a key line stands: after "=" and any blanks, up to the
// closing quote, or else up to a ";" comment without the blanks before it.
std::pair<int, int> valueSpan(const QByteArray& body)
{
    int start = body.indexOf('=') + 1;
    while (start < body.size() && isBlank(body.at(start)))
        ++start;
    int end = start;
    if (start < body.size() && body.at(start) == '"') {
        for (end = start + 1; end < body.size() && body.at(end) != '"'; ++end) {
            if (body.at(end) == '\\')
                ++end;
        }
        return {start, qMin(end + 1, int(body.size()))};
    }
    end = body.indexOf(';', start);
    if (end < 0)
        end = body.size();
    while (end > start && isBlank(body.at(end - 1)))
        --end;
    return {start, end};
}

QString decodeValue(const QByteArray& raw)
{
    if (!raw.startsWith('"'))
        return QString::fromUtf8(raw);
    QByteArray text;
    for (int i = 1; i < raw.size() && raw.at(i) != '"'; ++i) {
        char c = raw.at(i);
        if (c == '\\' && i + 1 < raw.size()) {
            c = raw.at(++i);
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
        text.append(c);
    }
    return QString::fromUtf8(text);
}

// Plain unless the reader would lose part of it: blanks at either end, a
// comment sign, a quote, a backslash or a line break.
QByteArray encodeValue(const QString& value)
{
    const QByteArray text = value.toUtf8();
    const bool plain = !text.contains(';') && !text.contains('"') && !text.contains('\\') &&
                       !text.contains('\n') && !text.contains('\r') &&
                       text.trimmed().size() == text.size();
    if (plain)
        return text;
    QByteArray quoted("\"");
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted.append('\\').append(c);
        else if (c == '\n')
            quoted.append("\\n");
        else if (c == '\r')
            quoted.append("\\r");
        else
            quoted.append(c);
    }
    return quoted.append('"');
}

// New lines follow the file's first line; a new file gets the system's
// line ending.
QByteArray lineEnding(const QByteArray& text)
{
    const qsizetype end = lineEnd(text, 0);
    const QByteArray first = text.left(end);
    const QByteArray eol = first.mid(stripEol(first).size());
    return eol.isEmpty() ? kNativeEol : eol;
}

std::pair<QByteArray, QByteArray> splitKey(const QString& key)
{
    const int slash = key.indexOf(QLatin1Char('/'));
    return {key.left(slash).toUtf8(), key.mid(slash + 1).toUtf8()};
}

} // namespace

IniFile::IniFile()
{
    setContents(QByteArray());
}

bool IniFile::load(const QString& path, QString* error)
{
    setContents(QByteArray());
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    setContents(data);
    return true;
}

bool IniFile::save(const QString& path, QString* error) const
{
    QSaveFile file(path);
    // Where the folder admits no new file, write over the old one in place.
    file.setDirectWriteFallback(true);
    const QByteArray data = contents();
    const bool written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    if (written && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

QByteArray IniFile::contents() const
{
    return m_bom + m_lines.join();
}

void IniFile::setContents(const QByteArray& contents)
{
    m_bom = contents.startsWith(kUtf8Bom) ? kUtf8Bom : QByteArray();
    const QByteArray text = contents.mid(m_bom.size());
    m_eol = lineEnding(text);
    m_lines.clear();
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype end = lineEnd(text, start);
        m_lines.append(text.mid(start, end - start));
        start = end;
    }
}

std::optional<QString> IniFile::value(const QString& key) const
{
    const auto [section, name] = splitKey(key);
    const QList<int> lines = keyLines(section, name);
    if (lines.isEmpty())
        return std::nullopt;
    const QByteArray text = body(lines.first());
    const auto [start, end] = valueSpan(text);
    return decodeValue(text.mid(start, end - start));
}

void IniFile::setValue(const QString& key, const QString& value)
{
    const auto [section, name] = splitKey(key);
    const QByteArray encoded = encodeValue(value);
    const QList<int> lines = keyLines(section, name);
    for (const int index : lines) {
        const QByteArray text = body(index);
        const auto [start, end] = valueSpan(text);
        const QByteArray eol = m_lines.at(index).mid(text.size());
        m_lines[index] = text.left(start) + encoded + text.mid(end) + eol;
    }
    if (!lines.isEmpty())
        return;

    int index = insertionLine(section);
    if (index < 0) {
        terminateLastLine();
        if (!m_lines.isEmpty() && kindOf(body(m_lines.size() - 1)) != LineKind::Blank)
            m_lines.append(m_eol);
        m_lines.append('[' + section + ']' + m_eol);
        index = m_lines.size();
    }
    insertLine(index, name + '=' + encoded + m_eol);
}

QByteArray IniFile::body(int line) const
{
    return stripEol(m_lines.at(line));
}

QList<int> IniFile::keyLines(const QByteArray& section, const QByteArray& name) const
{
    QList<int> found;
    bool inSection = false;
    for (int i = 0; i < m_lines.size(); ++i) {
        const QByteArray text = body(i);
        const LineKind kind = kindOf(text);
        if (kind == LineKind::Section)
            inSection = sameName(sectionName(text), section);
        else if (inSection && kind == LineKind::Key && sameName(keyName(text), name))
            found.append(i);
    }
    return found;
}

// After the last entry of the section's first appearance, so that blank lines
// and comments leading into the next section stay where they are; -1 when the
// section is missing.
int IniFile::insertionLine(const QByteArray& section) const
{
    int last = -1;
    for (int i = 0; i < m_lines.size(); ++i) {
        const QByteArray text = body(i);
        const LineKind kind = kindOf(text);
        if (kind == LineKind::Section) {
            if (last >= 0)
                break;
            if (sameName(sectionName(text), section))
                last = i;
        } else if (last >= 0 && (kind == LineKind::Key || kind == LineKind::Other)) {
            last = i;
        }
    }
    return last < 0 ? -1 : last + 1;
}

void IniFile::insertLine(int index, const QByteArray& text)
{
    if (index == m_lines.size())
        terminateLastLine();
    m_lines.insert(index, text);
}

void IniFile::terminateLastLine()
{
    if (!m_lines.isEmpty() && !isEol(m_lines.last().back()))
        m_lines.last().append(m_eol);
}
