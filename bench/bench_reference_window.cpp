// SPDX-License-Identifier: MIT
// The yardstick for qz4-setup's start-up: a plain Qt 6 window of the same
// client size, 451 by 282, showing one label. bench_window_start runs it in
// turns with qz4-setup and ends it; on its own it closes after ten seconds.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Reference window"));
    window.setFixedSize(451, 282);
    QLabel label(QStringLiteral("QZ-4 Vexlin Setup"), &window);
    label.move(20, 20);
    window.show();
    QTimer::singleShot(10000, &app, &QApplication::quit);
    return app.exec();
}
