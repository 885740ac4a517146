#pragma once

#include <QJsonObject>
#include <QString>

// A JSON dump of the program's observable state for end-to-end tests. Active only when
// ZENLA_TEST_STATE names a file; each change rewrites the whole file (temporary + rename)
// so a reader never sees half a document.
class TTestState final
{
public:
    TTestState();

    bool Enabled() const { return !m_file.isEmpty(); }
    void Set(const QString& key, const QJsonValue& value);

private:
    void Write() const;

    QString m_file;
    QJsonObject m_state;
};
