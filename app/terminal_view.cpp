// SPDX-License-Identifier: MIT
#include "app/terminal_view.h"

#include <QPainter>

TerminalView::TerminalView(QWidget *parent) : QWidget(parent)
{
    for (auto &row : screen_)
        row.fill(u' ');
    setFocusPolicy(Qt::NoFocus);
    // The view paints every pixel of itself, in its own colours: a style
    // sheet's background (the window's) is never drawn under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(Background));
    p.setColor(QPalette::WindowText, QColor(Foreground));
    setPalette(p);
    // Where Terminal is missing, the application names fixed-pitch families in its stead.
    QFont f(QStringLiteral("Terminal"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(12);
    setFont(f);
}

void TerminalView::lineFeed()
{
    if (row_ + 1 < Rows) {
        ++row_;
        return;
    }
    // The old first row becomes the new last one, blank.
    top_ = (top_ + 1) % Rows;
    line(Rows - 1).fill(u' ');
}

void TerminalView::write(const QByteArray &bytes)
{
    // The row the cursor is on, looked up again only when the cursor changes rows.
    char16_t *cells = line(row_).data();
    for (const char ch : bytes) {
        const uchar b = uchar(ch);
        if (b >= 0x20 && b != 0x7f) {
            if (column_ >= Columns) {
                column_ = 0;
                lineFeed();
                cells = line(row_).data();
            }
            cells[column_++] = char16_t(b); // Latin-1
            continue;
        }
        switch (b) {
        case '\r':
            column_ = 0;
            break;
        case '\n':
            lineFeed();
            cells = line(row_).data();
            break;
        case '\b':
            if (column_ > 0)
                --column_;
            break;
        case '\t':
            column_ = std::min(Columns - 1, (column_ / 8 + 1) * 8);
            break;
        default:
            break; // other control bytes are not shown
        }
    }
    // A hidden view is painted when it is shown; Qt merges the requests of a
    // visible one into one paint.
    if (isVisible())
        update();
}

QString TerminalView::rowText(int row) const
{
    return QString(reinterpret_cast<const QChar *>(line(row).data()), Columns);
}

void TerminalView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(Background));
    painter.setPen(QColor(Foreground));
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    for (int r = 0; r < Rows; ++r)
        painter.drawText(2, 2 + r * lineHeight + metrics.ascent(), rowText(r));
}
