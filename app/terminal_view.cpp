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
    std::move(screen_.begin() + 1, screen_.end(), screen_.begin());
    screen_.back().fill(u' ');
}

void TerminalView::write(const QByteArray &bytes)
{
    for (char ch : bytes) {
        const uchar b = uchar(ch);
        switch (b) {
        case '\r':
            column_ = 0;
            break;
        case '\n':
            lineFeed();
            break;
        case '\b':
            if (column_ > 0)
                --column_;
            break;
        case '\t':
            column_ = std::min(Columns - 1, (column_ / 8 + 1) * 8);
            break;
        default:
            if (b < 0x20 || b == 0x7f)
                break;
            if (column_ >= Columns) {
                column_ = 0;
                lineFeed();
            }
            screen_[row_][column_++] = char16_t(b); // Latin-1
        }
    }
    update();
}

QString TerminalView::rowText(int row) const
{
    return QString(reinterpret_cast<const QChar *>(screen_[row].data()), Columns);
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
