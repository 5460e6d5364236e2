// SPDX-License-Identifier: MIT
#pragma once
// The texts of a window that do not fit their controls: a label's ink wider
// than its frame leaves it, a check box or button narrower than its text
// needs. Each as "objectName: text (needs N, has M)".
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

inline QStringList cutTexts(const QWidget &window)
{
    QStringList cut;
    for (const QWidget *control : window.findChildren<QWidget *>()) {
        if (control->window() != window.window())
            continue;
        int needed = 0, has = 0;
        QString text;
        if (const auto *label = qobject_cast<const QLabel *>(control)) {
            text = label->text();
            needed =
                control->fontMetrics().tightBoundingRect(text).right() + 1 + 2 * label->margin();
            has = control->contentsRect().width();
        } else if (const auto *box = qobject_cast<const QCheckBox *>(control)) {
            text = box->text();
            needed = box->sizeHint().width();
            has = box->width();
        } else if (const auto *button = qobject_cast<const QPushButton *>(control)) {
            // Its glyph and text inside the room its style (sheet) leaves them.
            text = button->text();
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = text;
            option.icon = button->icon();
            option.iconSize = button->iconSize();
            needed = control->fontMetrics().horizontalAdvance(text) +
                     (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
            has = control->style()
                      ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
                      .width();
        }
        if (!text.isEmpty() && needed > has)
            cut << QStringLiteral("%1: %2 (needs %3, has %4)")
                       .arg(control->objectName(), text)
                       .arg(needed)
                       .arg(has);
    }
    return cut;
}

// Controls that stick out of their parent, or out of the window.
inline QStringList outsideTheirParent(const QWidget &window)
{
    QStringList out;
    for (const QWidget *control : window.findChildren<QWidget *>()) {
        if (control->window() != window.window() || !control->isVisibleTo(&window) ||
            !control->parentWidget() || control->parentWidget()->inherits("QAbstractScrollArea") ||
            control->parentWidget()->inherits("QComboBox") || control->objectName().isEmpty() ||
            control->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (!control->parentWidget()->rect().contains(control->geometry()))
            out << control->objectName();
    }
    return out;
}
