#pragma once
// The command line of qz4-setup, for use without a display (over SSH, in
// scripts): the machine's serial ports, and the settings of the box on one
// port, read or written. It needs only Qt Core and runs on QCoreApplication.
//
// It drives the box with the window's own parts: the port opens as the
// window opens it (9600 8N1, DTR and RTS raised, exclusive), the device
// link's byte step reads each report and answers it with its acknowledge,
// and a change goes out as the command frame "Save" writes, drained from the
// port before it closes. A change is built from the settings the box reports
// first, so that what is not named keeps the box's value.
//
//   qz4-setup --list [--json]
//   qz4-setup --port PORT --show [--json] [--timeout SECONDS]
//   qz4-setup --port PORT --set [--baud RATE] [--rts LIST] [--dtr LIST] [--json]
//             [--timeout SECONDS]
//
// Results go to the output stream, messages to the error stream, and run()
// returns one exit code per kind of outcome (ExitCode). A bad command line
// opens nothing. SIGINT and SIGTERM during a run close the port and end it
// with 130 and 143; their handler only writes to a pipe, which the event
// loop reads.

#include "serial_port_map.h"

#include <QStringList>

class QTextStream;

class CommandLine
{
public:
    enum ExitCode {
        Success = 0,
        Failure = 1,          // any other failure
        UsageError = 2,       // a bad option or value: nothing was opened
        NoSuchPort = 3,       // the port is not there, or went away while in use
        PortInUse = 4,        // another program holds the port
        PermissionDenied = 5, // the user may not open the port's device
        NoReport = 6,         // the box did not report its settings in time
        OtherSettings = 7,    // the box reported other settings than were sent
        Interrupted = 130,    // SIGINT (Ctrl+C)
        Terminated = 143,     // SIGTERM
    };

    // `errIsTerminal`: the error stream is a terminal, so each wait is announced on it.
    CommandLine(SystemPaths paths, QTextStream &out, QTextStream &err, bool errIsTerminal = false);

    // Runs the command that `arguments` name (the program's name first, as
    // QCoreApplication::arguments() has it) and returns its exit code.
    int run(const QStringList &arguments);

private:
    struct Request;
    Request parse(const QStringList &arguments);
    int list(const Request &request);
    int onPort(const Request &request);
    quint16 resolvePort(const QString &port) const;
    void announce(const QString &what) const;

    SystemPaths paths_;
    QTextStream &out_;
    QTextStream &err_;
    bool errIsTerminal_ = false;
};
