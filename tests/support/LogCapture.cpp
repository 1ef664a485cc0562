/*
 * Steers Qt logging for tests. setRunLogRules and SystemDebugLog set category filter rules,
 * remembering the last string set so that a scope can restore it. LogCapture installs a handler
 * that keeps one category's lines in file-scope state and passes every other line to the handler
 * it replaced, so only one capture works at a time.
 */
#include "LogCapture.h"

#include <QByteArray>
#include <QLoggingCategory>

namespace {

QStringList s_lines;
QByteArray s_category;
QtMessageHandler s_previous = nullptr;
// The filter rules last set here; Qt tells no rules it holds.
QString s_rules;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Lines of other categories go to the previous handler; when there was none, they are dropped.
    if (context.category && QByteArray(context.category) == s_category)
        s_lines << message;
    else if (s_previous)
        s_previous(type, context, message);
}

QStringList runRules()
{
    // With KOVA_TEST_LOG non-empty, no rules are set and every category logs as Qt's defaults
    // allow.
    if (!qEnvironmentVariableIsEmpty("KOVA_TEST_LOG"))
        return {};
    return {QStringLiteral("kova.debug=false"), QStringLiteral("nm*.debug=false")};
}

void setRules(const QString& rules)
{
    s_rules = rules;
    QLoggingCategory::setFilterRules(rules);
}

}  // namespace

void setRunLogRules()
{
    setRules(runRules().join(QLatin1Char('\n')));
}

// Keeps the rules in force now; destructors restore them in reverse order, which is why scopes
// nest.
SystemDebugLog::SystemDebugLog(bool on) : m_previous(s_rules)
{
    // The last rule that matches a category decides.
    setRules((runRules() << (on ? QStringLiteral("kova.debug=true") : QStringLiteral("kova.debug=false")))
                 .join(QLatin1Char('\n')));
}

SystemDebugLog::~SystemDebugLog()
{
    setRules(m_previous);
}

LogCapture::LogCapture(const QByteArray& category)
{
    s_lines.clear();
    s_category = category;
    s_previous = qInstallMessageHandler(&collect);
    // Only "kova" needs this, since the run rules turn its debug lines off.
    if (category == "kova")
        m_systemDebug.emplace(true);
}

LogCapture::~LogCapture()
{
    // The debug scope ends before the handler is put back.
    m_systemDebug.reset();
    qInstallMessageHandler(s_previous);
    s_previous = nullptr;
}

QStringList LogCapture::lines() const
{
    return s_lines;
}

bool LogCapture::contains(const QString& text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString& text) const
{
    int n = 0;
    for (const QString& line : s_lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}
