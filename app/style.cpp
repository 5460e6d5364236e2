// SPDX-License-Identifier: MIT
#include "app/style.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

void loadResources()
{
    // The resources live in a static library; they register on first use.
    Q_INIT_RESOURCE(resources);
}

bool applyStyle(QApplication &app, const QString &name)
{
    loadResources();
    // Styles are looked up by name among the resources only.
    QFile sheet(QStringLiteral(":/styles/") + name + QStringLiteral(".qss"));
    if (name.contains(u'/') || !sheet.open(QIODevice::ReadOnly)) {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
                        QStringLiteral("Style '%s' not found").replace(QStringLiteral("%s"), name),
                        QMessageBox::Close);
        box.exec();
        return false;
    }
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}
