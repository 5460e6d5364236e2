// SPDX-License-Identifier: MIT
#pragma once
// The frame a window draws itself where the window system draws none (a
// Wayland compositor without xdg-decoration, such as weston): a title bar
// with the window's icon and title, a minimise and a close button, above the
// window, all in one top-level window that Qt shows without a frame of its
// own. A window of a fixed size is not maximised, so the frame offers no
// button for it, and a double click on the title does nothing. A drag on the
// title bar moves the window (the compositor's move where it has one).
//
// The frame takes the window's size whenever the window changes it (the
// setup window's diagnostic area), and its title and icon as they change.
// Closing the frame, by its button or by the compositor, closes the window
// first: the window's closeEvent runs and may refuse; a window closed by
// itself closes the frame. The window's shortcuts and context menu work as
// in a window of its own: the title bar's buttons take no focus.
//
// The frame does not own the window: it gives it back, hidden and a window
// of its own again, when it goes.

#include <QPointer>
#include <QWidget>

#include <memory>

class WindowFrame : public QWidget
{
    Q_OBJECT
public:
    // Takes `window` (a window not yet shown) into the frame.
    explicit WindowFrame(QWidget *window);
    ~WindowFrame() override;

    QWidget *framedWindow() const { return window_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> window_;
    Qt::WindowFlags windowFlags_;
};

// `window` as the program shows it: in a frame of its own where the windows
// draw their frames (Application::windowsDrawOwnFrames()), else as it is.
// Returns the frame, or null; what goes on screen is the frame or `window`.
std::unique_ptr<WindowFrame> frameIfNeeded(QWidget &window);
