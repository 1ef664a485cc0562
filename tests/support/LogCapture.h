#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The test run's log rules, set by the test mains: the system's debug lines
// and the network manager's off; with KOVA_TEST_LOG set, all on.
void setRunLogRules();

// The system's debug lines on or off while it lives, whatever KOVA_TEST_LOG
// says, every other category as the run's rules have it: a test that
// compares runs with the log off and on gets both. The rules it found come
// back after it. Scopes nest.
class SystemDebugLog
{
public:
    explicit SystemDebugLog(bool on);
    ~SystemDebugLog();
    SystemDebugLog(const SystemDebugLog&) = delete;
    SystemDebugLog& operator=(const SystemDebugLog&) = delete;

private:
    QString m_previous;  // the rules in force before it
};

// Collects what a log category says while it lives: the system's log "kova"
// with its debug lines (the test mains silence them otherwise), or another
// category's (the network manager's "nm") as its filter lets it through. One
// at a time.
class LogCapture
{
public:
    explicit LogCapture(const QByteArray& category = QByteArrayLiteral("kova"));
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // True when a line holds `text`.
    bool contains(const QString& text) const;
    // The number of lines that hold `text`.
    int count(const QString& text) const;

private:
    std::optional<SystemDebugLog> m_systemDebug;  // for the category "kova", whose debug lines it turns on
};
