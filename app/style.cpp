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

QIcon scalableIcon(const QString &svg, const QString &fallback)
{
    loadResources();
    QIcon icon(svg);
    // Without the engine the SVG file gives no image at all.
    if (icon.pixmap(QSize(16, 16)).isNull())
        icon = QIcon(fallback);
    return icon;
}

QIcon programIcon()
{
    return scalableIcon(QStringLiteral(":/icons/qz4-setup.svg"),
                        QStringLiteral(":/icons/qz4-setup-64.png"));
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
