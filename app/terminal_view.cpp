// SPDX-License-Identifier: MIT
#include "app/terminal_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>

namespace {

// The view as a screen reader reads it: a terminal whose text is its rows,
// their trailing blanks left out, one line each; the cursor where the next
// byte goes. Nothing of it can be selected or typed into.
class TerminalAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TerminalAccessible(TerminalView *view) : QAccessibleWidget(view, QAccessible::Terminal)
    {}

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return view()->screenText();
        return QAccessibleWidget::text(t);
    }

    void selection(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return view()->cursorOffset(); }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return view()->screenText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(view()->screenText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    const TerminalView *view() const { return static_cast<const TerminalView *>(object()); }
};

QAccessibleInterface *terminalAccessible(const QString &key, QObject *object)
{
    if (key == QLatin1String("TerminalView"))
        return new TerminalAccessible(static_cast<TerminalView *>(object));
    return nullptr;
}

} // namespace

TerminalView::TerminalView(QWidget *parent) : QWidget(parent)
{
    static const bool accessible = (QAccessible::installFactory(terminalAccessible), true);
    Q_UNUSED(accessible);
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

int TerminalView::textLength(const Row &row)
{
    return int(std::find_if(row.rbegin(), row.rend(), [](char16_t c) { return c != u' '; }).base() -
               row.begin());
}

QString TerminalView::screenText() const
{
    QString text;
    text.reserve((Columns + 1) * Rows);
    for (int r = 0; r < Rows; ++r) {
        if (r > 0)
            text += u'\n';
        text.append(reinterpret_cast<const QChar *>(line(r).data()), textLength(line(r)));
    }
    return text;
}

int TerminalView::cursorOffset() const
{
    int offset = 0;
    for (int r = 0; r < row_; ++r)
        offset += textLength(line(r)) + 1;
    // Past the row's text, the cursor stands at its end.
    return offset + std::min(column_, textLength(line(row_)));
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
