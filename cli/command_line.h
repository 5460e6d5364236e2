// SPDX-License-Identifier: MIT
#pragma once
// The command line of qz4-setup, for use without a display (over SSH, in
// scripts): the machine's serial ports, and the settings of the boxes on one
// or more ports, local or on the network, read or written. It needs only Qt
// Core and runs on QCoreApplication.
//
// CommandLine runs one command: it reads the arguments (cli_options.h),
// dispatches to --list, --discover, --show or --set, drives each box through the session
// the window uses too (cli_session.h), prints what came out (cli_output.h)
// and maps each failure to its message and exit code. A port opens as the
// window opens it (9600 8N1, DTR and RTS raised, exclusive), every report is
// acknowledged as the window acknowledges it, and a change goes out as the
// command frame "Save" writes, built from the settings the box reports first,
// so that what is not named keeps the box's value. Several ports are served
// at the same time, each by its own run on one event loop; their results come
// in the order the ports were given, one for each port, a port that failed
// with its exit code and message. Every message begins "qz4-setup: ".
//
//   qz4-setup --list [--json]
//   qz4-setup --discover [--json] [--timeout SECONDS]
//   qz4-setup --port PORT... --show [--json] [--timeout SECONDS]
//   qz4-setup --port PORT... --set [--from FILE] [--baud RATE] [--rts LIST] [--dtr LIST]
//             [--json] [--timeout SECONDS]
//
// Results go to the output stream, messages to the error stream, and run()
// returns one exit code per kind of outcome (ExitCode); of several ports, the
// first one's that failed. A bad command line opens nothing. SIGINT and
// SIGTERM during a run close every port and end it with 130 and 143
// (stop_signals.h).

#include "platform/serial_port_map.h"

#include <QStringList>

class QTextStream;
struct Request;

class CommandLine
{
public:
    enum ExitCode {
        Success = 0,
        Failure = 1,            // any other failure
        UsageError = 2,         // a bad option or value: nothing was sent
        NoSuchPort = 3,         // the port is not there, or went away while in use
        PortInUse = 4,          // another program holds the port
        PermissionDenied = 5,   // the user may not open the port's device
        NoReport = 6,           // the box did not report its settings in time
        OtherSettings = 7,      // the box reported other settings than were sent
        NetworkUnreachable = 8, // the network port cannot be reached
        // the station's identity could not be verified, or it refused this computer's certificate
        StationNotVerified = 9,
        Interrupted = 130, // SIGINT (Ctrl+C)
        Terminated = 143,  // SIGTERM
    };

    // `errIsTerminal`: the error stream is a terminal, so each wait is announced on it.
    CommandLine(SystemPaths paths, QTextStream &out, QTextStream &err, bool errIsTerminal = false);

    // Runs the command that `arguments` name (the program's name first, as
    // QCoreApplication::arguments() has it) and returns its exit code.
    int run(const QStringList &arguments);

private:
    int dispatch(const Request &request);
    int list(const Request &request);
    // The ports stations announce by mDNS: the paths' browser, or one of its own.
    int discover(const Request &request);
    // Starts the paths' browser, if any, and waits at most `timeoutMs` for its first answer.
    void awaitStations(int timeoutMs);
    // --show and --set, on every port at once.
    int serve(const Request &request);
    // Where each wait is announced: the error stream when it is a terminal, else nowhere.
    QTextStream *waitNotices() const;
    // Says on the error stream how many announced ports found no COM number, if any.
    void tellLeftOut(int leftOut);
    // Writes "qz4-setup: " and `message` to the error stream and returns `code`.
    int fail(int code, const QString &message);

    SystemPaths paths_;
    QTextStream &out_;
    QTextStream &err_;
    bool errIsTerminal_ = false;
};
