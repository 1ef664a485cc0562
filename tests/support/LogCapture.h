#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The test run's log rules: the system's debug lines on or off, the network
// manager's always off; with KOVA_TEST_LOG set they stay all on.
void setTestLogRules(bool systemDebug);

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
    bool m_bSystemLog;  // the category is "kova", whose debug lines it turns on
};
