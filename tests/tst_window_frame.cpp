// SPDX-License-Identifier: MIT
// The frame the setup window draws itself where the window system draws
// none: its title bar's buttons (minimise and close, nothing that maximises),
// the window's title and size as they change, its keys and its close.
#include "app/setup_window.h"
#include "app/window_frame.h"
#include "tests/fake_system.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QTest>

namespace {

// The setup window on a fake machine, in its frame, on screen and active.
struct FramedWindow
{
    FakeSystem sys;
    SetupWindow window{sys.paths()};
    WindowFrame frame{&window};

    bool show()
    {
        frame.show();
        frame.activateWindow();
        return QTest::qWaitForWindowActive(&frame);
    }

    // The title bar's buttons: the frame's own, not the window's.
    QList<QAbstractButton *> titleButtons() const
    {
        QList<QAbstractButton *> buttons;
        for (QAbstractButton *b : frame.findChildren<QAbstractButton *>())
            if (!window.isAncestorOf(b))
                buttons << b;
        return buttons;
    }
    QAbstractButton *titleButton(const QString &name) const
    {
        for (QAbstractButton *b : titleButtons())
            if (b->accessibleName() == name)
                return b;
        return nullptr;
    }
    // What the frame adds around the window: its title bar and borders.
    QSize margins() const { return frame.size() - window.size(); }
};

// A window that refuses to close, and one that counts its close events.
class ClosingWindow : public QWidget
{
public:
    explicit ClosingWindow(bool refuses) : refuses_(refuses) { setFixedSize(200, 100); }
    int closeEvents = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closeEvents;
        event->setAccepted(!refuses_);
    }

private:
    bool refuses_;
};

} // namespace

class TestWindowFrame : public QObject
{
    Q_OBJECT
private slots:
    // A fixed-size window is not maximised: the title bar offers minimise and
    // close, as buttons an assistive tool finds by name, that take no focus
    // from the window; the window system is asked for no frame of its own.
    void theFrameOffersMinimiseAndCloseOnly()
    {
        FramedWindow f;
        QVERIFY(f.show());
        QStringList names;
        for (QAbstractButton *b : f.titleButtons()) {
            names << b->accessibleName();
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(b);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::Button);
            QCOMPARE(iface->text(QAccessible::Name), b->accessibleName());
            QVERIFY(b->isVisible());
            // In the title bar, above the window.
            QVERIFY(b->mapTo(&f.frame, QPoint(0, b->height())).y() <= f.window.y());
        }
        QCOMPARE(names, (QStringList{QStringLiteral("Minimise"), QStringLiteral("Close")}));
        QVERIFY(f.frame.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!(f.frame.windowFlags() & Qt::WindowMaximizeButtonHint));
        // A double click on the title bar maximises nothing.
        QWidget *titleBar = f.titleButtons().first()->parentWidget();
        QTest::mouseDClick(titleBar, Qt::LeftButton, {}, QPoint(40, titleBar->height() / 2));
        QCOMPARE(f.frame.windowState(), Qt::WindowNoState);
        // The focus stays where the window put it.
        QCOMPARE(QApplication::focusWidget(), f.window.findChild<QListWidget *>());
        // The frame is the window to assistive tools; the window its client area.
        QCOMPARE(QAccessible::queryAccessibleInterface(&f.frame)->role(), QAccessible::Window);
        QCOMPARE(QAccessible::queryAccessibleInterface(&f.window)->role(), QAccessible::Client);
    }

    void theTitleAndIconFollowTheWindows()
    {
        FramedWindow f;
        QCOMPARE(f.frame.windowTitle(), f.window.windowTitle());
        QVERIFY(f.frame.windowTitle().startsWith(QStringLiteral("QZ-4 Vexlin Setup v")));
        QCOMPARE(f.frame.windowIcon().cacheKey(), f.window.windowIcon().cacheKey());
        QVERIFY(f.show());
        f.window.setWindowTitle(QStringLiteral("Another title"));
        QCOMPARE(f.frame.windowTitle(), QStringLiteral("Another title"));
        QCOMPARE(f.frame.windowHandle()->title(), QStringLiteral("Another title"));
        QPixmap red(16, 16);
        red.fill(Qt::red);
        f.window.setWindowIcon(QIcon(red));
        QCOMPARE(f.frame.windowIcon().cacheKey(), f.window.windowIcon().cacheKey());
    }

    // F12 and the Menu key work as in the window's own; the frame grows and
    // shrinks with the window, stays of a fixed size, and the grown frame
    // stays on the screen: the frame moves, not the window inside it.
    void theFrameFollowsTheWindowsSize()
    {
        FramedWindow f;
        QVERIFY(f.show());
        const QSize margins = f.margins();
        QCOMPARE(margins.width(), 2);
        QVERIFY2(margins.height() >= 20, qPrintable(QString::number(margins.height())));
        const QPoint inside = f.window.pos();
        const QRect available = f.frame.screen()->availableGeometry();
        // Near the screen's bottom right, where the grown window would not fit.
        const QPoint corner = available.bottomRight() - QPoint(f.frame.width(), f.frame.height());
        f.frame.move(corner);
        QTRY_COMPARE(f.frame.pos(), corner);
        const QSize compact = f.window.size();
        for (const bool shown : {true, false, true}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12);
            QCOMPARE(f.window.diagnosticAreaShown(), shown);
            QVERIFY(shown ? f.window.height() > compact.height() : f.window.size() == compact);
            QTRY_COMPARE(f.frame.size(), f.window.size() + margins);
            QCOMPARE(f.frame.minimumSize(), f.frame.maximumSize());
            QCOMPARE(f.window.pos(), inside);
            QTRY_VERIFY2(available.contains(f.frame.frameGeometry()),
                         qPrintable(QStringLiteral("%1,%2 %3x%4")
                                        .arg(f.frame.x())
                                        .arg(f.frame.y())
                                        .arg(f.frame.width())
                                        .arg(f.frame.height())));
        }
        // The Menu key's menu, on the focused control, offers the area's entry.
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus && f.window.isAncestorOf(focus));
        const QPoint at = focus->rect().center();
        QContextMenuEvent key(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
        QApplication::sendEvent(focus, &key);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->activeAction(), f.window.diagnosticAction());
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(!f.window.diagnosticAreaShown());
        QTRY_COMPARE(f.frame.size(), compact + margins);
    }

    void minimiseMinimisesTheFrame()
    {
        FramedWindow f;
        QVERIFY(f.show());
        QTest::mouseClick(f.titleButton(QStringLiteral("Minimise")), Qt::LeftButton);
        QTRY_VERIFY(f.frame.windowState() & Qt::WindowMinimized);
    }

    // Close asks the window: the setup window's closeEvent runs (its tick
    // stops) and the frame goes; a window that refuses keeps both on screen;
    // a window that closes by itself takes the frame with it.
    void closeAsksTheWindow()
    {
        {
            FramedWindow f;
            QVERIFY(f.show());
            QVERIFY(f.window.tickTimer().isActive());
            QTest::mouseClick(f.titleButton(QStringLiteral("Close")), Qt::LeftButton);
            QVERIFY(!f.window.tickTimer().isActive());
            QVERIFY(!f.frame.isVisible());
        }
        for (const bool refuses : {true, false}) {
            ClosingWindow window(refuses);
            WindowFrame frame(&window);
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            QVERIFY(frame.close() != refuses);
            QCOMPARE(window.closeEvents, 1);
            QCOMPARE(frame.isVisible(), refuses);
            QCOMPARE(window.isVisible(), refuses);
        }
        ClosingWindow window(false);
        WindowFrame frame(&window);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        window.close();
        QTRY_VERIFY(!frame.isVisible());
        QCOMPARE(window.closeEvents, 1);
    }

    // Where the window system offers no move of its own (here), the mouse's
    // moves over the title bar move the frame.
    void aDragOnTheTitleBarMovesTheFrame()
    {
        FramedWindow f;
        QVERIFY(f.show());
        f.frame.move(100, 100);
        QTRY_COMPARE(f.frame.pos(), QPoint(100, 100));
        QWidget *titleBar = f.titleButtons().first()->parentWidget();
        const QPoint grip(40, titleBar->height() / 2);
        QTest::mousePress(titleBar, Qt::LeftButton, {}, grip);
        QTest::mouseMove(titleBar, grip + QPoint(30, 20));
        QTest::mouseRelease(titleBar, Qt::LeftButton, {}, grip + QPoint(30, 20));
        QTRY_COMPARE(f.frame.pos(), QPoint(130, 120));
    }

    // The frame gives the window back as it goes: a window of its own again,
    // hidden, that shows as before.
    void theWindowIsGivenBack()
    {
        FakeSystem sys;
        SetupWindow window(sys.paths());
        const Qt::WindowFlags flags = window.windowFlags();
        const QSize size = window.size();
        {
            WindowFrame frame(&window);
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            QVERIFY(!window.isWindow());
        }
        QVERIFY(window.isWindow());
        QVERIFY(!window.isVisible());
        QCOMPARE(window.windowFlags(), flags);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), size);
    }
};

QTEST_MAIN(TestWindowFrame)
#include "tst_window_frame.moc"
