#pragma once
// The application object: the default handler for failures that escape an
// event handler. Such a failure is shown in an error box and the application
// carries on.

#include <QApplication>

class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Shows one failure in a modal error box.
    static void showFailure(const QString &message);
};
