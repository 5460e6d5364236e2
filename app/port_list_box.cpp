// SPDX-License-Identifier: MIT
#include "app/port_list_box.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

PortListBox::PortListBox(QWidget *parent) : QListWidget(parent)
{
    // Two columns of equal width, filled top to bottom.
    setFlow(QListView::TopToBottom);
    // Wrapping in a top-to-bottom flow turns the single column into several side by side.
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // No vertical scroll bar: layoutColumns() adds columns instead, so every entry stays in view.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    layoutColumns();
    describeEmptiness();
}

void PortListBox::replaceEntries(std::vector<PortListEntry> entries)
{
    // A stable sort keeps entries that differ only in case in the order they were given.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PortListEntry &a, const PortListEntry &b) {
                         return portListLess(a.text, b.text);
                     });
    // The same entries again only lose their selection: nothing to lay out or repaint.
    bool same = qsizetype(entries.size()) == count();
    // Text and port number are compared row by row; any difference, or a different count, rebuilds
    // the whole list.
    for (int row = 0; same && row < count(); ++row)
        same = item(row)->text() == entries[size_t(row)].text &&
               portNumber(item(row)) == entries[size_t(row)].number;
    if (!same) {
        clear();
        for (const PortListEntry &entry : entries) {
            auto *added = new QListWidgetItem(entry.text, this);
            // The number is stored under UserRole, where portNumber() reads it back.
            added->setData(Qt::UserRole, entry.number);
        }
        layoutColumns();
        describeEmptiness();
    }
    // The selection is cleared whether or not the list was rebuilt; userSelected() is not emitted,
    // since only the mouse, key and search handlers emit it.
    setCurrentRow(-1, QItemSelectionModel::Clear);
}

QString PortListBox::emptyText()
{
    return tr("No serial port found: plug in the box's adapter");
}

// A screen reader hears what the empty list shows.
void PortListBox::describeEmptiness()
{
    setAccessibleDescription(count() == 0 ? emptyText() : QString());
}

void PortListBox::paintEvent(QPaintEvent *event)
{
    QListWidget::paintEvent(event);
    // The placeholder is drawn over the viewport only while the list is empty, after the base
    // class has painted.
    if (count() != 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                     emptyText());
}

int PortListBox::portNumber(const QListWidgetItem *item)
{
    // A null item gives 0, the same number as "Disable".
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

QListWidgetItem *PortListBox::itemOf(int number) const
{
    for (int row = 0; row < count(); ++row)
        if (portNumber(item(row)) == number)
            return item(row);
    return nullptr;
}

void PortListBox::layoutColumns()
{
    const int rowHeight = fontMetrics().height() + 2;
    // rows is at least 1, so a viewport lower than a row never divides by zero. For example, a
    // viewport 100 high with rows 20 high holds 5 rows; 12 entries need (12+4)/5 = 3 columns; at a
    // width of 300 each column is 100 wide.
    const int rows = std::max(1, viewport()->height() / rowHeight);
    // Two columns, or as many more as it takes to hold every entry.
    const int columns = std::max(2, (count() + rows - 1) / rows);
    setGridSize(QSize(std::max(1, viewport()->width() / columns), rowHeight));
}

void PortListBox::resizeEvent(QResizeEvent *event)
{
    QListWidget::resizeEvent(event);
    // The grid depends on the viewport's size, so it is laid out again after every resize.
    layoutColumns();
}

void PortListBox::mousePressEvent(QMouseEvent *event)
{
    QListWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    QListWidgetItem *hit = itemAt(event->position().toPoint());
    // This is checked after the base class has selected the item, so a left click on the item
    // already selected also reports; a click on empty space reports nothing.
    if (hit && hit->isSelected())
        emit userSelected();
}

void PortListBox::keyPressEvent(QKeyEvent *event)
{
    // The state before the key is kept to tell a real move from a key that changed nothing.
    const int before = currentRow();
    const bool wasSelected = currentItem() && currentItem()->isSelected();
    QListWidget::keyPressEvent(event);
    const bool selected = currentItem() && currentItem()->isSelected();
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Only navigation keys report, and only when the current row moved or has just become
        // selected: Up on the first row, already selected, reports nothing.
        if (selected && (currentRow() != before || !wasSelected))
            emit userSelected();
        return;
    default:
        break;
    }
}

void PortListBox::keyboardSearch(const QString &text)
{
    // A space is ignored when it would begin a search, though not inside one.
    if (text.isEmpty() || (search_.isEmpty() && text.at(0).isSpace()))
        return;
    // A pause of at least the keyboard input interval starts a new search: "c" then "o" typed
    // quickly search "co", while with a pause in between they search "c" and then "o".
    if (!lastTyped_.isValid() || lastTyped_.elapsed() >= QApplication::keyboardInputInterval())
        search_.clear();
    lastTyped_.start();
    search_ += text;
    for (int row = 0; row < count(); ++row) {
        // The first match from the top wins; with no match, the selection stays and the typed
        // letters are still kept.
        if (item(row)->text().startsWith(search_, Qt::CaseInsensitive)) {
            setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
            emit userSelected();
            return;
        }
    }
}
