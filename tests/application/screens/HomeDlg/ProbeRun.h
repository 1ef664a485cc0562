#pragma once

#include "TempRoot.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

// One run of a probe program (one that takes a road out of the application,
// which ends its process) under a test's instrument root.
struct ProbeRun
{
    int exitCode = -1;
    bool exitedNormally = false;
    bool killed = false;  // not ended within kProbeLimitMs
    QByteArray output;
    QByteArray log;  // standard error: the warnings (the debug log when asked for by QT_LOGGING_RULES)
    qint64 elapsedMs = 0;
};

// A probe that has not ended within kProbeLimitMs is killed: a guard against
// a hang only, far beyond what a run takes under full load (a test's own
// limit is 300 s).
constexpr int kProbeLimitMs = 240000;

// `environment`: more "NAME=value" settings for the probe.
inline ProbeRun runProbe(const QString& program, const TempRoot& root, const QStringList& arguments,
                         const QStringList& environment = {})
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    env.insert(QStringLiteral("KOVA3_ROOT"), root.root());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    probe.start(program, arguments);
    ProbeRun run;
    if (!probe.waitForFinished(kProbeLimitMs)) {
        run.killed = true;
        probe.kill();
        probe.waitForFinished();
    }
    run.elapsedMs = clock.elapsed();
    run.exitedNormally = probe.exitStatus() == QProcess::NormalExit;
    run.exitCode = probe.exitCode();
    run.output = probe.readAllStandardOutput();
    run.log = probe.readAllStandardError();
    return run;
}
