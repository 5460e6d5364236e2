// SPDX-License-Identifier: MIT
#pragma once
// A plain teletype screen of 80 columns by 24 rows without scroll-back: shows
// the bytes a port receives, silver (#C0C0C0) on black whatever the style
// sheet or the palette says. Carriage return goes to the
// start of the line, line feed down a row (scrolling at the bottom), backspace
// back a column, tab to the next multiple of eight; other control bytes are
// not shown. It sends nothing.
//
// The screen is a grid of characters whose rows are a ring: a line feed at the
// bottom moves the ring's top instead of the rows, so that what arrives costs a
// few steps per byte, whether the view is shown or not. Text is laid out only
// when the view paints, and it asks for a paint only while it is visible: a
// hidden view keeps its screen and draws it when shown.

#include <QByteArray>
#include <QWidget>

#include <array>

class TerminalView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int Columns = 80;
    static constexpr int Rows = 24;
    static constexpr QRgb Background = 0xff000000;
    static constexpr QRgb Foreground = 0xffc0c0c0;

    explicit TerminalView(QWidget *parent = nullptr);

    void write(const QByteArray &bytes);
    // The text of one row, trailing blanks included.
    QString rowText(int row) const;
    // What a screen reader reads: the rows without their trailing blanks, one
    // line each, and the cursor's place in that text.
    QString screenText() const;
    int cursorOffset() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    using Row = std::array<char16_t, Columns>;

    static int textLength(const Row &row); // without its trailing blanks
    void lineFeed();
    Row &line(int row) { return screen_[(top_ + row) % Rows]; }
    const Row &line(int row) const { return screen_[(top_ + row) % Rows]; }

    std::array<Row, Rows> screen_;
    int top_ = 0; // the ring's index of the screen's first row
    int row_ = 0;
    int column_ = 0;
};
