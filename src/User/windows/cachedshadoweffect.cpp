#include "windows/cachedshadoweffect.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

// The blur Qt's own drop-shadow effect uses (exported by QtWidgets, not in a public header):
// the same call makes the same pixels.
Q_DECL_IMPORT void qt_blurImage(QPainter *p, QImage &blurImage, qreal radius, bool quality,
                                bool alphaOnly, int transposed = 0);

namespace {

// The alpha bytes of an image, row by row. Made by hand: QImage's conversion of a large image
// hands its rows to a thread pool, whose wake-ups cost more than the conversion.
QByteArray alpha_of(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    QByteArray alpha(width * height, Qt::Uninitialized);
    char *out = alpha.data();
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            *out++ = char(qAlpha(row[x]));
    }
    return alpha;
}

} // namespace

CachedShadowEffect::CachedShadowEffect(QWidget *widget)
    : QGraphicsDropShadowEffect(widget), _pWidget(widget)
{
}

CachedShadowEffect *CachedShadowEffect::install(QWidget *window)
{
    auto *shadow = new CachedShadowEffect(window);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(QStringLiteral("#444444")));
    shadow->setBlurRadius(10);
    window->setGraphicsEffect(shadow);
    return shadow;
}

QImage CachedShadowEffect::make_shadow(const QPixmap &source) const
{
    // The source's outline moved by the offset, its alpha blurred, then filled with the colour
    // wherever the blurred alpha lies.
    QImage outline(source.size(), QImage::Format_ARGB32_Premultiplied);
    outline.setDevicePixelRatio(source.devicePixelRatioF());
    outline.fill(0);
    QPainter outlinePainter(&outline);
    outlinePainter.setCompositionMode(QPainter::CompositionMode_Source);
    outlinePainter.drawPixmap(offset(), source);
    outlinePainter.end();

    QImage shadow(outline.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(source.devicePixelRatioF());
    shadow.fill(0);
    QPainter blurPainter(&shadow);
    qt_blurImage(&blurPainter, outline, blurRadius(), false, true);
    blurPainter.end();

    QPainter colourPainter(&shadow);
    colourPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    colourPainter.fillRect(shadow.rect(), color());
    colourPainter.end();
    return shadow;
}

void CachedShadowEffect::draw(QPainter *painter)
{
    if (blurRadius() <= 0 && offset().isNull()) {
        drawSource(painter);
        return;
    }
    if (!draw_region(painter))
        draw_full(painter);
}

bool CachedShadowEffect::shadow_is_current() const
{
    return !_shadow.isNull() && offset() == _shadowOffset && blurRadius() == _shadowRadius &&
           color() == _shadowColor;
}

void CachedShadowEffect::draw_over_shadow(QPainter *painter, const QPixmap &pixmap,
                                          const QPoint &at) const
{
    // Both in device coordinates, as the plain effect draws them: the shadow, then the window.
    const QTransform restore = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    painter->drawImage(QPointF(_sourcePos), _shadow);
    painter->drawPixmap(QPointF(at), pixmap);
    painter->setWorldTransform(restore);
}

bool CachedShadowEffect::draw_region(QPainter *painter)
{
    if (!shadow_is_current() || painter->device()->devicePixelRatioF() != 1.0)
        return false;
    const QTransform transform = painter->worldTransform();
    if (transform.type() > QTransform::TxTranslate)
        return false;
    const QPoint widgetPos = transform.map(QPoint(0, 0));
    const QRect source(_sourcePos, _sourceSize);
    // The region being repainted, on the device; none means the whole device.
    const QRegion clip = painter->paintEngine() ? painter->paintEngine()->systemClip() : QRegion();
    if (widgetPos != _widgetPos || clip.isEmpty() || !source.contains(clip.boundingRect()))
        return false;
    const QRegion region = clip.translated(-widgetPos) & _pWidget->rect();
    if (region.isEmpty() || !source.contains(region.boundingRect().translated(widgetPos)))
        return false;

    // That region of the widget and its children alone, as the whole render would have it.
    const QRect bounds = region.boundingRect();
    QPixmap part(bounds.size());
    part.fill(Qt::transparent);
    _pWidget->render(&part, QPoint(), region, QWidget::DrawChildren);
    const QImage partImage = part.toImage();
    if (partImage.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Its alpha must be the one the shadow was made of; anything else changed the outline.
    const QPoint inSource = widgetPos - _sourcePos;
    for (const QRect &r : region) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto *row =
                reinterpret_cast<const QRgb *>(partImage.constScanLine(y - bounds.y()));
            const qsizetype line = qsizetype(y + inSource.y()) * _sourceSize.width();
            const char *kept = _alpha.constData() + line;
            for (int x = r.left(); x <= r.right(); ++x) {
                if (char(qAlpha(row[x - bounds.x()])) != kept[x + inSource.x()])
                    return false;
            }
        }
    }
    draw_over_shadow(painter, part, bounds.topLeft() + widgetPos);
    return true;
}

void CachedShadowEffect::draw_full(QPainter *painter)
{
    ++_fullCount;
    // In device coordinates, so that the pixmap is not scaled.
    QPoint position;
    const QPixmap source =
        sourcePixmap(Qt::DeviceCoordinates, &position, PadToEffectiveBoundingRect);
    if (source.isNull())
        return;
    const QImage sourceImage = source.toImage();
    const QByteArray alpha =
        alpha_of(sourceImage.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    if (!shadow_is_current() || source.size() != _sourceSize || alpha != _alpha) {
        _shadow = make_shadow(source);
        _shadowOffset = offset();
        _shadowRadius = blurRadius();
        _shadowColor = color();
        ++_blurCount;
    }
    _alpha = alpha;
    _sourceSize = source.size();
    _sourcePos = position;
    _widgetPos = painter->worldTransform().map(QPoint(0, 0));
    draw_over_shadow(painter, source, position);
}
