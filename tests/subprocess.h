// SPDX-License-Identifier: MIT
#pragma once
// A program of the tests' run as a child: it ends with the test, however the
// test ends, is ended by its pid, and its exit code and output are taken
// while the test's event loop runs (a far end in the test may be answering it).

#include <QProcess>
#include <QString>
#include <QtCore/qtestsupport_core.h>

#include <csignal>
#include <sys/prctl.h>

// The process ends with the test, however the test ends.
inline void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Ends `process` by its pid and waits for it.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
}

// How a program run ended: its exit code (-1 when it crashed or did not
// finish) and what it wrote.
struct Result
{
    int code = -1;
    QString out;
    QString err;
};

// A result as a failed check shows it.
inline QString details(const Result &r)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(r.code).arg(r.out, r.err);
}

// Waits at most `ms` for `process` to finish, while the event loop runs; one
// that does not is stopped, and its result says so.
inline Result finish(QProcess &process, int ms = 15000)
{
    Result result;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms)) {
        stopProcess(process);
        result.err = QStringLiteral("did not finish");
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}
