// SPDX-License-Identifier: MIT
#pragma once
// Giving a widget an accessible interface of the program's own.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleWidget>

// Gives `iface`'s widget that interface in place of the one it has (Qt's own
// factory answers first for its classes, so a class's role cannot be changed
// by a factory of ours).
inline void replaceAccessibleInterface(QAccessibleInterface *iface)
{
    QAccessible::deleteAccessibleInterface(
        QAccessible::uniqueId(QAccessible::queryAccessibleInterface(iface->object())));
    QAccessible::registerAccessibleInterface(iface);
}

// Gives `widget` Qt's plain interface for a widget, with `role`.
inline void replaceAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    replaceAccessibleInterface(new QAccessibleWidget(widget, role));
}
