// The main window's drop shadow that is blurred once: every repaint leaves the pixels Qt's plain
// drop-shadow effect leaves, the shadow is blurred again only when the outline changes, and a
// status-line tick renders its own strip only.
#include "testsupport.h"
#include "windows/cachedshadoweffect.h"

#include <QBackingStore>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int kWaitMs = 10000;

// Counts the repaints the window's backing store is asked for.
class RepaintCounter : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            ++count;
        return false;
    }
};

// A window laid out as the tool's are: frameless, translucent, a rounded frame with a
// 5-pixel margin round it for the shadow, a status label that reaches into the margin, and a
// patch in the margin that, when shown, changes the window's outline.
class ShadowedWindow : public QWidget
{
public:
    explicit ShadowedWindow(bool cached)
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(610, 330);
        auto *frame = new QFrame(this);
        frame->setGeometry(5, 5, 600, 320);
        frame->setStyleSheet(QStringLiteral("QFrame{\n\tborder-radius:15px;\n\tborder-image: "
                                            "url(:/pic/bg.png);\n\tbackground-color: rgb(9, 7, "
                                            "35);\n}\n"));
        label = new QLabel(this);
        label->setGeometry(10, 280, 601, 30);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(
            QStringLiteral("background: rgba(0,0,0,0);\ncolor: rgb(252, 252, 252);"));
        patch = new QLabel(this);
        patch->setGeometry(0, 120, 8, 60);
        patch->setStyleSheet(QStringLiteral("background: rgba(200, 40, 40, 160);"));
        patch->hide();
        if (cached) {
            effect = CachedShadowEffect::install(this);
        } else {
            auto *plain = new QGraphicsDropShadowEffect(this);
            plain->setOffset(0, 0);
            plain->setColor(QColor(QStringLiteral("#444444")));
            plain->setBlurRadius(10);
            setGraphicsEffect(plain);
        }
        installEventFilter(&repaints);
    }

    QLabel *label = nullptr;
    QLabel *patch = nullptr;
    CachedShadowEffect *effect = nullptr;
    RepaintCounter repaints;
};

// The first pixel where two images differ, for the failure message.
QString first_difference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return QStringLiteral("sizes %1x%2 and %3x%4")
            .arg(a.width())
            .arg(a.height())
            .arg(b.width())
            .arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("(%1, %2): %3 and %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(b.pixel(x, y), 8, 16, QLatin1Char('0'));
    return QString();
}

// The window's pixels as its backing store holds them.
QImage pixels_of(QWidget *window)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(window->winId())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Runs the change on both windows and waits until each has repainted.
bool change_both(ShadowedWindow &a, ShadowedWindow &b,
                 const std::function<void(ShadowedWindow &)> &change)
{
    const int beforeA = a.repaints.count;
    const int beforeB = b.repaints.count;
    change(a);
    change(b);
    return wait_until([&] { return a.repaints.count > beforeA && b.repaints.count > beforeB; },
                      kWaitMs);
}

TEST(CachedShadowTest, EveryRepaintLeavesThePlainEffectsPixelsAndBlursOnlyForANewOutline)
{
    ShadowedWindow plain(false);
    ShadowedWindow cached(true);
    plain.move(0, 0);
    cached.move(0, 340);
    plain.show();
    cached.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cached));
    // This platform's backing store has no alpha and is not cleared before a repaint (the
    // shadow is drawn over what was there): both start from black and one whole repaint.
    for (ShadowedWindow *w : {&plain, &cached}) {
        QPainter black(w->backingStore()->paintDevice());
        black.fillRect(QRect(0, 0, 610, 330), Qt::black);
    }
    ASSERT_TRUE(change_both(plain, cached, [](ShadowedWindow &w) { w.update(); }));
    ASSERT_EQ(first_difference(pixels_of(&plain), pixels_of(&cached)).toStdString(), "");
    const int blursBefore = cached.effect->blur_count();
    const int fullBefore = cached.effect->full_count();

    const struct
    {
        const char *what;
        std::function<void(ShadowedWindow &)> change;
        int newBlurs; // the cached effect's blurs since the start, once the change is painted
    } steps[] = {
        {"status text", [](ShadowedWindow &w) { w.label->setText(QStringLiteral("请连接设备")); },
         0},
        {"one dot", [](ShadowedWindow &w) { w.label->setText(QStringLiteral("请连接设备.")); }, 0},
        {"three dots", [](ShadowedWindow &w) { w.label->setText(QStringLiteral("请连接设备...")); },
         0},
        {"other text", [](ShadowedWindow &w) { w.label->setText(QStringLiteral("点击屏幕扫描")); },
         0},
        {"patch in the margin shown", [](ShadowedWindow &w) { w.patch->show(); }, 1},
        {"text beside the patch",
         [](ShadowedWindow &w) { w.label->setText(QStringLiteral("正在退出")); }, 1},
        {"whole window", [](ShadowedWindow &w) { w.update(); }, 1},
        {"patch hidden again", [](ShadowedWindow &w) { w.patch->hide(); }, 2},
        {"cleared", [](ShadowedWindow &w) { w.label->clear(); }, 2},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(change_both(plain, cached, step.change));
        EXPECT_EQ(first_difference(pixels_of(&plain), pixels_of(&cached)).toStdString(), "");
        EXPECT_EQ(cached.effect->blur_count() - blursBefore, step.newBlurs);
    }
    // The repaints that kept the outline drew their region alone: whole renders only where the
    // outline changed (the patch shown and hidden).
    EXPECT_EQ(cached.effect->full_count() - fullBefore, 2);
}

TEST(CachedShadowTest, AWindowGrabbedWithTheCachedShadowMatchesThePlainEffect)
{
    // grab() renders the window to a pixmap through its effect, outside any repaint.
    ShadowedWindow plain(false);
    ShadowedWindow cached(true);
    plain.label->setText(QStringLiteral("请连接设备.."));
    cached.label->setText(QStringLiteral("请连接设备.."));
    plain.show();
    cached.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cached));
    const QImage expected = plain.grab().toImage();
    const QImage actual = cached.grab().toImage();
    EXPECT_EQ(first_difference(expected, actual).toStdString(), "");
}

} // namespace
