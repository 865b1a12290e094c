// SPDX-License-Identifier: MIT
// TArGauge: a horizontal bar gauge with a line of text, used by the window as its status line.
// It paints only from its own members; its one seam is MessageBoxes, which shows the boxes that
// refuse out-of-range values (real Qt boxes unless another implementation is handed in).
#pragma once

#include <QPalette>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <memory>

class MessageBoxes;
class QImage;
class QPainter;
class WidgetMessageBoxes;

// A colour as the gauge's properties hold it: a fixed RGB value, or a palette role looked up
// only when painting, so that system colours follow the palette the gauge inherits.
// The named colours the window sets map as follows:
//   clBlack, clWhite   fixed RGB 0,0,0 and 255,255,255
//   clBtnFace          QPalette::Button (the window paints its own background with it)
//   cl3DDkShadow       QPalette::Shadow (the darkest edge of 3D frames)
// The text outside the fill takes the font's colour, QPalette::WindowText, as on a label.
class GaugeColour
{
public:
    constexpr GaugeColour() = default;
    constexpr GaugeColour(QPalette::ColorRole role) : m_role(role), m_isRole(true) {}
    GaugeColour(const QColor &colour);

    static constexpr GaugeColour fromRgb(int red, int green, int blue)
    {
        GaugeColour colour;
        colour.m_rgb = qRgb(red, green, blue);
        return colour;
    }

    QColor resolved(const QPalette &palette) const;
    bool operator==(const GaugeColour &other) const
    {
        return m_isRole == other.m_isRole && (m_isRole ? m_role == other.m_role : m_rgb == other.m_rgb);
    }

    static const GaugeColour clBlack;
    static const GaugeColour clWhite;
    static const GaugeColour clBtnFace;
    static const GaugeColour cl3DDkShadow;

private:
    QRgb m_rgb = qRgb(0, 0, 0);
    QPalette::ColorRole m_role = QPalette::NoRole;
    bool m_isRole = false;
};

inline constexpr GaugeColour GaugeColour::clBlack = GaugeColour::fromRgb(0, 0, 0);
inline constexpr GaugeColour GaugeColour::clWhite = GaugeColour::fromRgb(255, 255, 255);
inline constexpr GaugeColour GaugeColour::clBtnFace{QPalette::Button};
inline constexpr GaugeColour GaugeColour::cl3DDkShadow{QPalette::Shadow};

class TArGauge : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TAROUTLINE OutLine READ OutLine WRITE setOutLine)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(TARTXTALIGN TxtAlign READ TxtAlign WRITE setTxtAlign)
    Q_PROPERTY(bool ShowText READ ShowText WRITE setShowText)
    Q_PROPERTY(bool ShowPercent READ ShowPercent WRITE setShowPercent)
    Q_PROPERTY(qint32 Progress READ Progress WRITE setProgress)
    Q_PROPERTY(GaugeColour FrontColor READ FrontColor WRITE setFrontColor)
    Q_PROPERTY(GaugeColour BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(GaugeColour BorderColor READ BorderColor WRITE setBorderColor)
    Q_PROPERTY(GaugeColour Frame3DTopColor READ Frame3DTopColor WRITE setFrame3DTopColor)
    Q_PROPERTY(GaugeColour Frame3DBottomColor READ Frame3DBottomColor WRITE setFrame3DBottomColor)
    Q_PROPERTY(qint32 MinValue READ MinValue WRITE setMinValue)
    Q_PROPERTY(qint32 MaxValue READ MaxValue WRITE setMaxValue)

public:
    enum class TAROUTLINE { ol3D = 0, olFLAT = 1 };
    Q_ENUM(TAROUTLINE)
    enum class TARTXTALIGN { ttaLEFT = 0, ttaCENTER = 1, ttaRIGHT = 2 };
    Q_ENUM(TARTXTALIGN)

    // Why a value was refused; the setter shows the text and keeps the old value.
    enum class Refusal { Negative, BelowMinValue, AboveMaxValue, NotBelowMaxValue, NotAboveMinValue };
    static QString refusalText(Refusal refusal);

    explicit TArGauge(QWidget *parent = nullptr);
    ~TArGauge() override;

    TArGauge(const TArGauge &) = delete;
    TArGauge &operator=(const TArGauge &) = delete;

    // Where refusals are shown; nullptr returns to the gauge's own real boxes. The boxes must
    // outlive the gauge or be replaced before they go.
    void setMessageBoxes(MessageBoxes *boxes);

    TAROUTLINE OutLine() const { return m_outLine; }
    bool Transparent() const { return m_transparent; }
    QString Caption() const { return m_caption; }
    TARTXTALIGN TxtAlign() const { return m_txtAlign; }
    bool ShowText() const { return m_showText; }
    bool ShowPercent() const { return m_showPercent; }
    qint32 Progress() const { return m_progress; }
    GaugeColour FrontColor() const { return m_frontColor; }
    GaugeColour BackColor() const { return m_backColor; }
    GaugeColour BorderColor() const { return m_borderColor; }
    GaugeColour Frame3DTopColor() const { return m_frame3DTopColor; }
    GaugeColour Frame3DBottomColor() const { return m_frame3DBottomColor; }
    qint32 MinValue() const { return m_minValue; }
    qint32 MaxValue() const { return m_maxValue; }

    // These schedule a repaint, and only when the value changes.
    void setOutLine(TAROUTLINE value);
    void setTransparent(bool value);
    void setCaption(const QString &value);
    void setTxtAlign(TARTXTALIGN value);
    void setShowText(bool value);
    void setShowPercent(bool value);
    void setFrontColor(const GaugeColour &value);
    void setBackColor(const GaugeColour &value);
    void setBorderColor(const GaugeColour &value);
    void setFrame3DTopColor(const GaugeColour &value);
    void setFrame3DBottomColor(const GaugeColour &value);

    // Range-checked: a refused value shows an error box and changes nothing. A new Progress is
    // painted before the setter returns; the bounds leave Progress where it is.
    void setProgress(qint32 value);
    void setMinValue(qint32 value);
    void setMaxValue(qint32 value);

    // The text the gauge draws: the caption, with the percentage when ShowPercent is set.
    QString displayText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    template<typename T>
    void store(T &field, const T &value);
    void refuse(Refusal refusal);
    qint64 span() const { return qint64(m_maxValue) - m_minValue; }
    qint64 fillWidth(int innerWidth) const;
    QImage compose() const;
    QRect drawFrame(QPainter &painter) const;
    void drawText(QPainter &painter, const QRect &inner, int fill) const;

    std::unique_ptr<WidgetMessageBoxes> m_ownBoxes;
    MessageBoxes *m_boxes = nullptr;

    // Zero-filled until the constructor runs the setters, in the order the bounds need.
    TAROUTLINE m_outLine = TAROUTLINE::ol3D;
    bool m_transparent = false;
    QString m_caption;
    TARTXTALIGN m_txtAlign = TARTXTALIGN::ttaLEFT;
    bool m_showText = false;
    bool m_showPercent = false;
    qint32 m_progress = 0;
    GaugeColour m_frontColor;
    GaugeColour m_backColor;
    GaugeColour m_borderColor;
    GaugeColour m_frame3DTopColor;
    GaugeColour m_frame3DBottomColor;
    qint32 m_minValue = 0;
    qint32 m_maxValue = 0;
};
