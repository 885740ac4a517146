/*
 * Keeps the state in memory and rewrites the whole file through QSaveFile on each change; if a
 * write fails, the change goes out with the next write.
 */
#include "app/TestState.h"

#include <QJsonDocument>
#include <QSaveFile>

TTestState::TTestState() : m_file(qEnvironmentVariable("ZENLA_TEST_STATE"))
{
}

void TTestState::Set(const QString& key, const QJsonValue& value)
{
    if (!Enabled() || m_state.value(key) == value)
        return;
    m_state.insert(key, value);
    Write();
}

void TTestState::Write() const
{
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(m_state).toJson(QJsonDocument::Indented));
    file.commit();
}
