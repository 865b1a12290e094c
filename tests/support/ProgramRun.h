// SPDX-License-Identifier: MIT
// ProgramRun: runs a program of the build to its end as a user would from a shell, standard input
// empty (no terminal: a question is answered No), and hands back its exit status and output.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

struct ProgramOutcome
{
    int status = -1; // -1 when it crashed or did not end in time
    QString out;
    QString err;
};

inline ProgramOutcome runProgram(const QString &program, const QStringList &arguments,
                                 const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                                 int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    ProgramOutcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

// As a script or ssh runs it: no display of any kind.
inline ProgramOutcome runWithoutDisplay(const QString &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    return runProgram(program, arguments, environment, 30000);
}
