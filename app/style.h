// SPDX-License-Identifier: MIT
#pragma once
// The named visual styles and the other resources the program carries.

#include <QIcon>
#include <QString>

class QApplication;

// Registers the program's resources: its styles, the style sheet's arrows,
// the OK glyph and the program's icon.
void loadResources();

// The icon drawn from the SVG image `svg` among the resources, sharp at every
// scale; where Qt's SVG icon engine is missing, the bitmap `fallback` instead.
QIcon scalableIcon(const QString &svg, const QString &fallback);

// The program's own icon, for its window.
QIcon programIcon();

// The style the utility starts with.
inline const QString defaultStyleName = QStringLiteral("Smokey Quartz Kamri");

// Applies the style sheet carried under `name`. When there is none, shows the
// error box "Style '<name>' not found" and keeps the default look; returns
// whether the style was applied.
bool applyStyle(QApplication &app, const QString &name);
