// SPDX-License-Identifier: MIT
#pragma once
// The named visual styles and the other resources the program carries.

#include <QString>

class QApplication;

// Registers the program's resources: its styles and the OK glyph.
void loadResources();

// The style the utility starts with.
inline const QString defaultStyleName = QStringLiteral("Smokey Quartz Kamri");

// Applies the style sheet carried under `name`. When there is none, shows the
// error box "Style '<name>' not found" and keeps the default look; returns
// whether the style was applied.
bool applyStyle(QApplication &app, const QString &name);
