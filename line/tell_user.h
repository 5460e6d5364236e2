// SPDX-License-Identifier: MIT
#pragma once
// A word for the user from beneath the window and the command line (the port
// map and the remote-ports file), such as why ports are looked for where they
// are: one line on stderr after the program's file name ("qz4-setup: ..."),
// through Qt's message handler as information. The window and the command
// line are one program, qz4-setup, and say so alike, whatever name the
// application goes by (the window's is its menu entry's).
//
//   tellUser(message)    says one message
//   SaidOnce<About>      says a fault seen at each scan once, and again only when it changes

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <utility>

inline void tellUser(const QString &message)
{
    qInfo("qz4-setup: %ls", qUtf16Printable(message));
}

// What has been said of something a scan looks at (a file, a folder): its
// messages are said once, and again only when what `About` sums up of it
// changes (compared with ==), not at every scan; what is all well is told too,
// with no messages, so that a fault that comes back is said again.
template <typename About> class SaidOnce
{
public:
    using Sink = std::function<void(const QString &message)>;

    // Says each message through tellUser().
    SaidOnce() : sink_(tellUser) {}
    // Says each message to `sink`; an empty one says nothing.
    explicit SaidOnce(Sink sink) : sink_(std::move(sink)) {}

    // Says `messages`, what is wrong as `about` sums it up, unless the same was told last.
    void tell(const About &about, const QStringList &messages)
    {
        if (told_ && *told_ == about)
            return;
        told_ = about;
        if (sink_)
            for (const QString &message : messages)
                sink_(message);
    }

private:
    Sink sink_;
    std::optional<About> told_;
};
