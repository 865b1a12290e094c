// SPDX-License-Identifier: MIT
#include "controls/ArGauge.h"

#include "controls/WidgetMessageBoxes.h"

#include <QImage>
#include <QPainter>

GaugeColour::GaugeColour(const QColor &colour) : m_rgb(colour.rgb()) {}

QColor GaugeColour::resolved(const QPalette &palette) const
{
    return m_isRole ? palette.color(m_role) : QColor(m_rgb);
}

QString TArGauge::refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Negative:
        return QStringLiteral("Value must be greater than 0.");
    case Refusal::BelowMinValue:
        return QStringLiteral("Value is less than MinValue.");
    case Refusal::AboveMaxValue:
        return QStringLiteral("Value is greater than MaxValue.");
    case Refusal::NotBelowMaxValue:
        return QStringLiteral("Value is greater than or equal to MaxValue.");
    case Refusal::NotAboveMinValue:
        return QStringLiteral("Value is less than or equal to MinValue.");
    }
    return {};
}

TArGauge::TArGauge(QWidget *parent)
    : QWidget(parent), m_ownBoxes(std::make_unique<WidgetMessageBoxes>()), m_boxes(m_ownBoxes.get())
{
    // Every paint covers the whole rectangle, so the parent need not paint beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(300, 24);
    // The maximum goes first: the minimum is checked against it, and no box may show here.
    setMaxValue(100);
    setMinValue(0);
    setProgress(0);
    setCaption(QStringLiteral("Arbolt Component"));
    setOutLine(TAROUTLINE::olFLAT);
    setTransparent(false);
    setTxtAlign(TARTXTALIGN::ttaCENTER);
    setShowText(true);
    setShowPercent(true);
    setFrontColor(GaugeColour::clBlack);
    setBackColor(GaugeColour::clWhite);
    setBorderColor(GaugeColour::clBlack);
    setFrame3DTopColor(GaugeColour::cl3DDkShadow);
    setFrame3DBottomColor(GaugeColour::clWhite);
}

TArGauge::~TArGauge() = default;

void TArGauge::setMessageBoxes(MessageBoxes *boxes)
{
    m_boxes = boxes ? boxes : m_ownBoxes.get();
}

QSize TArGauge::sizeHint() const
{
    return {300, 24};
}

template<typename T>
void TArGauge::store(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    update();
}

void TArGauge::setOutLine(TAROUTLINE value)
{
    store(m_outLine, value);
}
void TArGauge::setTransparent(bool value)
{
    store(m_transparent, value);
}
void TArGauge::setCaption(const QString &value)
{
    store(m_caption, value);
}
void TArGauge::setTxtAlign(TARTXTALIGN value)
{
    store(m_txtAlign, value);
}
void TArGauge::setShowText(bool value)
{
    store(m_showText, value);
}
void TArGauge::setShowPercent(bool value)
{
    store(m_showPercent, value);
}
void TArGauge::setFrontColor(const GaugeColour &value)
{
    store(m_frontColor, value);
}
void TArGauge::setBackColor(const GaugeColour &value)
{
    store(m_backColor, value);
}
void TArGauge::setBorderColor(const GaugeColour &value)
{
    store(m_borderColor, value);
}
void TArGauge::setFrame3DTopColor(const GaugeColour &value)
{
    store(m_frame3DTopColor, value);
}
void TArGauge::setFrame3DBottomColor(const GaugeColour &value)
{
    store(m_frame3DBottomColor, value);
}

// The tests run in a fixed order and the first that fires decides, so a negative value always
// gets the sign message, whatever the bounds are.
void TArGauge::setProgress(qint32 value)
{
    if (value < 0)
        return refuse(Refusal::Negative);
    if (value < m_minValue)
        return refuse(Refusal::BelowMinValue);
    if (value > m_maxValue)
        return refuse(Refusal::AboveMaxValue);
    if (value == m_progress)
        return;
    m_progress = value;
    // Callers step the gauge from long work and expect to see each step at once.
    repaint();
}

void TArGauge::setMinValue(qint32 value)
{
    if (value < 0)
        return refuse(Refusal::Negative);
    if (value >= m_maxValue)
        return refuse(Refusal::NotBelowMaxValue);
    store(m_minValue, value);
}

void TArGauge::setMaxValue(qint32 value)
{
    if (value < 0)
        return refuse(Refusal::Negative);
    if (value <= m_minValue)
        return refuse(Refusal::NotAboveMinValue);
    store(m_maxValue, value);
}

void TArGauge::refuse(Refusal refusal)
{
    if (m_boxes == m_ownBoxes.get())
        m_ownBoxes->setWindow(window());
    m_boxes->error(refusalText(refusal));
}

// Both the fill and the percentage count Progress from zero against the span of the bounds,
// and truncate toward zero. The products are taken in 64 bits: in 32 they wrap once Progress
// passes a few million and the fill or the percentage would come out as garbage.
qint64 TArGauge::fillWidth(int innerWidth) const
{
    return span() > 0 ? qint64(innerWidth) * m_progress / span() : 0;
}

QString TArGauge::displayText() const
{
    if (!m_showPercent)
        return m_caption;
    const qint64 percent = span() > 0 ? qint64(m_progress) * 100 / span() : 0;
    const QString number = QString::number(percent) + QLatin1Char('%');
    return m_caption.isEmpty() ? number : m_caption + QLatin1Char(' ') + number;
}

void TArGauge::paintEvent(QPaintEvent *)
{
    const QImage picture = compose();
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

// The whole picture is composed off screen and copied in one step, so no half-drawn state
// ever reaches the screen.
QImage TArGauge::compose() const
{
    if (width() <= 0 || height() <= 0)
        return {};
    const qreal ratio = devicePixelRatioF();
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    // A transparent gauge shows this white, never the parent behind it.
    image.fill(Qt::white);
    QPainter painter(&image);
    const QRect inner = drawFrame(painter);
    // A fill past the inner rectangle (the bounds narrowed after Progress was set) runs over
    // the frame and is cut at the image's edge.
    const int fill = int(qMin<qint64>(fillWidth(inner.width()), width()));
    if (fill > 0)
        painter.fillRect(QRect(inner.left(), inner.top(), fill, inner.height()), m_frontColor.resolved(palette()));
    if (m_showText)
        drawText(painter, inner, fill);
    return image;
}

// Draws the one-pixel frame on the outermost ring and the background inside it, and returns
// the inner rectangle.
QRect TArGauge::drawFrame(QPainter &painter) const
{
    const QPalette &colours = palette();
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    if (!m_transparent)
        painter.fillRect(inner, m_backColor.resolved(colours));
    const int w = width();
    const int h = height();
    if (m_outLine == TAROUTLINE::ol3D) {
        // Top and left in the top colour; right and bottom, with the top-right and bottom-left
        // corner pixels, in the bottom colour.
        const QColor top = m_frame3DTopColor.resolved(colours);
        const QColor bottom = m_frame3DBottomColor.resolved(colours);
        painter.fillRect(0, 0, w, 1, top);
        painter.fillRect(0, 0, 1, h, top);
        painter.fillRect(w - 1, 0, 1, h, bottom);
        painter.fillRect(0, h - 1, w, 1, bottom);
    } else {
        const QColor border = m_borderColor.resolved(colours);
        painter.fillRect(0, 0, w, 1, border);
        painter.fillRect(0, h - 1, w, 1, border);
        painter.fillRect(0, 0, 1, h, border);
        painter.fillRect(w - 1, 0, 1, h, border);
    }
    return inner;
}

// The text is drawn twice: in the font's colour everywhere, then in the background colour
// clipped to the fill, so it reads on both sides of the fill's edge.
void TArGauge::drawText(QPainter &painter, const QRect &inner, int fill) const
{
    int flags = Qt::TextSingleLine | Qt::AlignVCenter;
    switch (m_txtAlign) {
    case TARTXTALIGN::ttaLEFT:
        flags |= Qt::AlignLeft;
        break;
    case TARTXTALIGN::ttaCENTER:
        flags |= Qt::AlignHCenter;
        break;
    case TARTXTALIGN::ttaRIGHT:
        flags |= Qt::AlignRight;
        break;
    }
    const QString text = displayText();
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(inner, flags, text);
    if (fill <= 0)
        return;
    painter.setClipRect(QRect(inner.left(), inner.top(), fill, inner.height()));
    painter.setPen(m_backColor.resolved(palette()));
    painter.drawText(inner, flags, text);
}
