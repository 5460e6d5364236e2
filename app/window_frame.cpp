// SPDX-License-Identifier: MIT
#include "app/window_frame.h"

#include "app/accessible_interface.h"
#include "app/application.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

namespace {

// The frame's border around the title bar and the window.
constexpr int borderWidth = 1;

// The title bar's colours: the palette's highlight while the window is
// active, a shade of its window colour while not.
QColor titleBackground(const QWidget *widget)
{
    return widget->isActiveWindow() ? widget->palette().color(QPalette::Highlight)
                                    : widget->palette().color(QPalette::Window).darker(125);
}

QColor titleForeground(const QWidget *widget)
{
    return widget->isActiveWindow() ? widget->palette().color(QPalette::HighlightedText)
                                    : widget->palette().color(QPalette::WindowText);
}

// A button of the title bar: a glyph drawn in the title's colours, at every
// scale; lighter under the mouse, darker while pressed.
class TitleButton : public QAbstractButton
{
public:
    enum class Glyph { Minimise, Close };

    TitleButton(Glyph glyph, const QString &name, QWidget *parent)
        : QAbstractButton(parent), glyph_(glyph)
    {
        setObjectName(glyph == Glyph::Minimise ? QStringLiteral("minimiseButton")
                                               : QStringLiteral("closeButton"));
        setAccessibleName(name);
        setToolTip(name);
        // The focus stays in the window, with its shortcuts.
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
    }

    QSize sizeHint() const override
    {
        const int side = parentWidget() ? parentWidget()->height() : 24;
        return {side + side / 3, side};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor background = titleBackground(this);
        if (isDown())
            painter.fillRect(rect(), background.darker(130));
        else if (underMouse())
            painter.fillRect(rect(), background.lighter(125));
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(titleForeground(this));
        pen.setWidthF(std::max(1.0, height() / 16.0));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const qreal side = height() * 0.36;
        const QRectF glyph(QPointF(width() - side, height() - side) / 2, QSizeF(side, side));
        if (glyph_ == Glyph::Minimise) {
            painter.drawLine(glyph.bottomLeft(), glyph.bottomRight());
        } else {
            painter.drawLine(glyph.topLeft(), glyph.bottomRight());
            painter.drawLine(glyph.topRight(), glyph.bottomLeft());
        }
    }

private:
    Glyph glyph_;
};

// The title bar: the window's icon and title, then the buttons.
class TitleBar : public QWidget
{
public:
    explicit TitleBar(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("windowTitleBar"));
        QFont titleFont = font();
        titleFont.setBold(true);
        setFont(titleFont);
        setFixedHeight(std::max(fontMetrics().height(), 16) + 8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        minimise_ =
            new TitleButton(TitleButton::Glyph::Minimise, WindowFrame::tr("Minimise"), this);
        close_ = new TitleButton(TitleButton::Glyph::Close, WindowFrame::tr("Close"), this);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addStretch();
        row->addWidget(minimise_);
        row->addWidget(close_);
        connect(minimise_, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
        connect(close_, &QAbstractButton::clicked, this, [this] { window()->close(); });
    }

    // As wide as the window below it makes it; no wider on its own.
    QSize sizeHint() const override { return {0, height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), titleBackground(this));
        const int margin = 6;
        int x = margin;
        const QIcon icon = window()->windowIcon();
        if (!icon.isNull()) {
            const int side = 16;
            icon.paint(&painter, QRect(x, (height() - side) / 2, side, side));
            x += side + margin;
        }
        const int right = minimise_->x() - margin;
        painter.setPen(titleForeground(this));
        const QString title =
            fontMetrics().elidedText(window()->windowTitle(), Qt::ElideRight, right - x);
        painter.drawText(QRect(x, 0, std::max(0, right - x), height()),
                         Qt::AlignLeft | Qt::AlignVCenter, title);
    }

    // A press moves the window, by the compositor where it can; else by the
    // mouse's moves until the release.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        QWindow *handle = window()->windowHandle();
        if (handle && handle->startSystemMove())
            return;
        dragOffset_ = event->globalPosition().toPoint() - window()->pos();
        dragging_ = true;
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (dragging_ && (event->buttons() & Qt::LeftButton))
            window()->move(event->globalPosition().toPoint() - dragOffset_);
    }
    void mouseReleaseEvent(QMouseEvent *) override { dragging_ = false; }
    // No maximised state to go to.
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }

    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::ActivationChange) {
            update();
            minimise_->update();
            close_->update();
        }
        QWidget::changeEvent(event);
    }

private:
    TitleButton *minimise_;
    TitleButton *close_;
    QPoint dragOffset_;
    bool dragging_ = false;
};

} // namespace

WindowFrame::WindowFrame(QWidget *window)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint),
      window_(window), windowFlags_(window->windowFlags())
{
    setWindowTitle(window->windowTitle());
    setWindowIcon(window->windowIcon());
    auto *titleBar = new TitleBar(this);
    connect(window, &QWidget::windowTitleChanged, this, [this, titleBar](const QString &title) {
        setWindowTitle(title);
        titleBar->update();
    });
    connect(window, &QWidget::windowIconChanged, this, [this, titleBar](const QIcon &icon) {
        setWindowIcon(icon);
        titleBar->update();
    });

    // Taken out of its own window, the window keeps its focus widget and
    // paints its own background, as its window did.
    QWidget *focus = window->focusWidget();
    window->setParent(this, Qt::Widget);
    window->setAutoFillBackground(true);
    if (focus)
        focus->setFocus();
    window->installEventFilter(this);

    // The frame is as large as the window makes it, and never else.
    auto *column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->setContentsMargins(borderWidth, borderWidth, borderWidth, borderWidth);
    column->setSpacing(0);
    column->addWidget(titleBar);
    column->addWidget(window);

    // To assistive tools the frame is the window (a frame, not a filler),
    // and the window its client area.
    replaceAccessibleRole(this, QAccessible::Window);
    replaceAccessibleRole(window, QAccessible::Client);
}

WindowFrame::~WindowFrame()
{
    if (window_) {
        window_->removeEventFilter(this);
        window_->setParent(nullptr, windowFlags_);
        replaceAccessibleRole(window_, QAccessible::Window);
    }
}

void WindowFrame::closeEvent(QCloseEvent *event)
{
    // A window already closed (by itself) has been asked.
    event->setAccepted(!window_ || window_->isHidden() || window_->close());
}

bool WindowFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The window closed by itself: the frame goes with it.
    if (watched == window_ && event->type() == QEvent::Hide && window_->isHidden() && isVisible())
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void WindowFrame::paintEvent(QPaintEvent *)
{
    // The border, in the title bar's colour; the window paints the rest.
    QPainter(this).fillRect(rect(), titleBackground(this));
}

void WindowFrame::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QWidget::changeEvent(event);
}

std::unique_ptr<WindowFrame> frameIfNeeded(QWidget &window)
{
    if (!Application::windowsDrawOwnFrames())
        return nullptr;
    return std::make_unique<WindowFrame>(&window);
}
