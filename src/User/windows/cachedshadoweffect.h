#ifndef CACHEDSHADOWEFFECT_H
#define CACHEDSHADOWEFFECT_H

#include <QByteArray>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPoint>
#include <QSize>

class QWidget;

// A window's drop shadow that is blurred once for as long as the window's outline stays the
// same, and a repaint of part of the window that renders that part alone.
//
// Qt's drop-shadow effect renders the whole window and blurs it again on every repaint of any
// child: the status line's ticks cost the idle tool more processor time than everything else
// together. The shadow is a function of the window's alpha, the offset, blur radius and colour
// alone. A repaint whose region has the alpha it had at the last blur draws the kept shadow and
// the freshly rendered region; any other repaint goes the whole way and blurs anew. Both paint
// the pixels the plain effect paints.
class CachedShadowEffect : public QGraphicsDropShadowEffect
{
    Q_OBJECT
public:
    // The effect for widget, which must install it (setGraphicsEffect) and owns it.
    explicit CachedShadowEffect(QWidget *widget);

    // Installs on window the tool's window shadow: offset (0, 0), colour
    // "#444444", blur radius 10.
    static CachedShadowEffect *install(QWidget *window);

    // How often the shadow was blurred, and how often a repaint took the whole way.
    int blur_count() const { return _blurCount; }
    int full_count() const { return _fullCount; }

protected:
    void draw(QPainter *painter) override;

private:
    // Whether the kept shadow was made with the effect's present offset, radius and colour.
    bool shadow_is_current() const;
    // The kept shadow, then pixmap at device point at.
    void draw_over_shadow(QPainter *painter, const QPixmap &pixmap, const QPoint &at) const;
    bool draw_region(QPainter *painter);
    void draw_full(QPainter *painter);
    // The shadow of a source pixmap, made as the plain effect makes it.
    QImage make_shadow(const QPixmap &source) const;

    QWidget *_pWidget;
    // The source's alpha at the last whole render, its size, where its top-left lay on the
    // device and where the widget's own top-left lay.
    QByteArray _alpha;
    QSize _sourceSize;
    QPoint _sourcePos;
    QPoint _widgetPos;
    QImage _shadow;
    QPointF _shadowOffset;
    qreal _shadowRadius = -1;
    QColor _shadowColor;
    int _blurCount = 0;
    int _fullCount = 0;
};

#endif // CACHEDSHADOWEFFECT_H
