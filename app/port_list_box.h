// SPDX-License-Identifier: MIT
#pragma once
// The port list: a list whose selection handler runs on every selection the
// user makes, by mouse (also on the entry already selected) or keyboard
// (arrow, Home, End and page keys, and type-ahead), and never when the items
// are replaced. Each item keeps its port's number as data (portNumber()).
// The entries fill two columns, more where two do not hold them all, so that
// every entry ("Disable" last) stays in view. With no entry at all the list
// says so, and what to do.

#include "discovery/port_list_provider.h"

#include <QElapsedTimer>
#include <QListWidget>

#include <vector>

class PortListBox : public QListWidget
{
    Q_OBJECT
public:
    explicit PortListBox(QWidget *parent = nullptr);

    // Replaces all items by `entries`, ordered by text ignoring case; leaves none selected.
    void replaceEntries(std::vector<PortListEntry> entries);
    // The port number of an item; 0 for "Disable".
    static int portNumber(const QListWidgetItem *item);
    // The item of port `number`, if listed.
    QListWidgetItem *itemOf(int number) const;
    // What the list says while it has no entry.
    static QString emptyText();

    // Type-ahead: selects the first entry that begins with the letters typed,
    // ignoring case, letters less than the keyboard input interval apart adding up.
    void keyboardSearch(const QString &text) override;

signals:
    void userSelected();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutColumns();
    void describeEmptiness();

    QString search_;
    QElapsedTimer lastTyped_;
};
