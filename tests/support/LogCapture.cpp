#include "LogCapture.h"

#include <QByteArray>
#include <QLoggingCategory>

namespace {

QStringList s_lines;
QByteArray s_category;
QtMessageHandler s_previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == s_category)
        s_lines << message;
    else if (s_previous)
        s_previous(type, context, message);
}

}  // namespace

void setTestLogRules(bool systemDebug)
{
    if (qEnvironmentVariableIsEmpty("KOVA_TEST_LOG"))
        QLoggingCategory::setFilterRules(systemDebug ? QStringLiteral("kova.debug=true\nnm*.debug=false")
                                                     : QStringLiteral("kova.debug=false\nnm*.debug=false"));
}

LogCapture::LogCapture(const QByteArray& category) : m_bSystemLog(category == "kova")
{
    s_lines.clear();
    s_category = category;
    s_previous = qInstallMessageHandler(&collect);
    if (m_bSystemLog)
        setTestLogRules(true);
}

LogCapture::~LogCapture()
{
    if (m_bSystemLog)
        setTestLogRules(false);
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
