#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// An INI file that is edited in place: setting a key rewrites the value on
// that key's line (or adds the line to its section) and keeps every other
// byte, so comments, order, foreign sections and the game's own value forms
// survive. Keys are "SECTION/NAME"; sections and names match regardless of
// letter case, as the game's reader does.
class IniFile
{
public:
    IniFile();

    // A missing file reads as an empty one. False, with the reason, when the
    // file exists but cannot be read.
    bool load(const QString& path, QString* error = nullptr);
    // Replaces the file in one step.
    bool save(const QString& path, QString* error = nullptr) const;

    QByteArray contents() const;
    void setContents(const QByteArray& contents);

    // The first value of the key, unquoted; no value when the key is absent.
    // Every key names its section.
    std::optional<QString> value(const QString& key) const;
    // Sets every line of the key, or adds one to the end of its section
    // (creating the section at the end of the file when needed).
    void setValue(const QString& key, const QString& value);

private:
    QByteArray body(int line) const;
    QList<int> keyLines(const QByteArray& section, const QByteArray& name) const;
    int insertionLine(const QByteArray& section) const;
    void insertLine(int index, const QByteArray& text);
    void terminateLastLine();

    QByteArray m_bom;
    QByteArray m_eol;
    QList<QByteArray> m_lines;
};
