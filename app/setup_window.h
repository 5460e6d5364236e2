// SPDX-License-Identifier: MIT
#pragma once
// The setup window of the QZ-4 Vexlin: the port list and the port in use on
// the left, the box's settings (baud rate; RTS and DTR for USB, COM 1, COM 2
// and COM 3) on the right, and "Save", which writes the settings shown back to
// the box. Below it lies the diagnostic area: the frame log, a terminal view
// of the port and the radio-polling controls. It is shown by choice: F12
// (anywhere in the window) or "Show diagnostics" in the window's context menu
// grows the window to hold it, and F12 or "Hide diagnostics" shrinks it back.
// While hidden, its controls are hidden widgets: out of the Tab chain, out of
// reach of the mouse and not showing to assistive tools; the log, the terminal
// and the radio poll go on recording and working all the same, and what the
// log records is laid out only once it is shown.
//
// A screen reader hears what is shown: the port-in-use label by its text,
// each baud box by its name with the rate as its value, and the rows of line
// check boxes as groups named by their labels.
//
// The window owns the port session (session/port_session.h), which owns the
// connection: the window asks it to open, close and write, and shows what it
// says (the settings each report carries, the log lines, the bytes for the
// terminal view, the port's state). The 500 ms tick hands over the port list,
// counts down "Data Updated" and sends the radio poll. A pick starts the open
// and the label reads "Disabled" until the port has opened, then "Using COM"
// and its number.
//
// Each port entry tells what the machine knows of its device (path, driver,
// USB ids, serial number, who holds it) in its tooltip. When the open port's
// device goes away, the session waits for a device of the same identity and
// reopens it by itself, quietly, until the user picks another entry.
//
// The controls, their places, texts, names and focus order are the form
// setup_window.ui; this class wires them to the port session, and does what a
// form cannot say. The controls are reached by their object names.
//
// Whenever the open port changes (another entry, "Disable", the device gone,
// a reopen), the settings shown are cleared until the box on the port now
// open reports, so that "Save" never writes one box's settings into another.

#include "link/protocol.h"
#include "platform/port_details.h"
#include "session/port_session.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QListWidgetItem;
class QMenu;
class PortListProvider;

namespace Ui {
class SetupWindow;
}

class SetupWindow : public QWidget
{
    Q_OBJECT
public:
    // The tick's period, and the longest the frame log grows to.
    static constexpr int tickMs = 500;
    static constexpr int frameLogLines = 5000;

    explicit SetupWindow(const SystemPaths &paths, QWidget *parent = nullptr);
    ~SetupWindow() override;

    // The port-list provider whose list the tick hands over.
    void setPortProvider(PortListProvider *provider) { provider_ = provider; }

    // Whether the diagnostic area is shown; showing it grows the window and
    // keeps it within the screen's available area where it fits.
    bool diagnosticAreaShown() const { return diagnosticShown_; }
    void showDiagnosticArea(bool shown);
    // The entry of the window's context menu that shows or hides the area,
    // with F12 as its shortcut.
    QAction *diagnosticAction() const { return diagnosticAction_; }

    // The selected index of an editable combo box: the item whose text equals
    // the edit text, or -1.
    static int selectedIndex(const QComboBox *combo);

    // The box on the open port.
    PortSession &session() { return session_; }
    QTimer &tickTimer() { return tick_; }
    // The frame log's lines: those it shows, and those it recorded while
    // hidden, which it lays out once shown.
    QStringList frameLogText() const;
    // Ticks left before "Data Updated" hides.
    int dataUpdatedTicks() const { return dataUpdatedTicks_; }

    // The handlers: the tick, a pick in the port list, "Save", "Poll Radio"
    // and the poll's rate box.
    void tick();
    void pickPort();
    void save();
    void togglePollMode();
    void applyPollBaud();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void wireHandlers();
    void portOpened();
    void portGone();
    void portBack();
    void portOpenFailed(const OpenFailure &failure);
    void handOverPortList();
    void describePorts();
    void describePort(QListWidgetItem *item, const std::optional<PortHolder> &holder);
    void describeHolder(QListWidgetItem *item);
    void clearSettings();
    std::array<std::array<QCheckBox *, 2>, protocol::boxPortCount> lineBoxes() const;
    void showSettings(const DeviceSettings &settings);
    void setPortLabel(const QString &text);
    std::array<QWidget *, 4> diagnosticControls() const;
    bool inDiagnosticArea(const QObject *object) const;
    void keepOnScreen(const QRect &frame);
    QSize frameExtent() const;
    QSize layOutDiagnosticAreaForScreen();
    QSize layOutDiagnosticArea(int height);
    void fitTexts();
    void describeForScreenReaders();
    void keepToPollRates();
    void refuseOtherPollRates();
    void log(const QString &line);
    void flushLog();

    std::unique_ptr<Ui::SetupWindow> ui;
    SystemPaths paths_;
    PortSession session_;
    QTimer tick_;
    int dataUpdatedTicks_ = 0;
    // The radio poll's rate last taken, for the box to go back to.
    int pollRate_ = -1;
    PortListProvider *provider_ = nullptr;
    // Log lines not yet in the log: those of the handler running, and all
    // that came while the log was hidden (at most frameLogLines).
    QStringList pendingLog_;
    bool logFlushQueued_ = false;
    // What the machine tells of each listed port, read when its entry first appears.
    PortDetailsCache details_;
    // The window's size with the diagnostic area hidden (the form's) and shown.
    QSize compactSize_;
    QSize fullSize_;
    bool diagnosticShown_ = false;
    // Every control's place and the window's size as the form gives them,
    // from which the texts are fitted each time.
    QHash<QWidget *, QRect> formGeometry_;
    QSize formCompactSize_;
    bool refitPending_ = false;
    // The area's controls where the form places them (widened to fit their texts).
    std::array<QRect, 4> areaGeometry_;
    // Where the window stood before the area was shown, and where it was
    // moved to keep the grown window on the screen, if it was.
    QPoint placeBeforeArea_;
    std::optional<QPoint> placeForArea_;
    QAction *diagnosticAction_ = nullptr;
    // The window's context menu: the diagnostic area's entry.
    QMenu *contextMenu_ = nullptr;
    // The search for the holder of the port whose tooltip is shown.
    QPointer<HolderSearch> tipSearch_;
    // The label's new text is yet to become its accessible name.
    bool labelNamePending_ = false;
};
