#pragma once
// The named visual styles carried in the program's resources.

#include <QString>

class QApplication;

// The style the utility starts with.
inline const QString defaultStyleName = QStringLiteral("Smokey Quartz Kamri");

// Applies the style sheet carried under `name`. When there is none, shows the
// error box "Style '<name>' not found" and keeps the default look; returns
// whether the style was applied.
bool applyStyle(QApplication &app, const QString &name);
