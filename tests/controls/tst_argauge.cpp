// SPDX-License-Identifier: MIT
// Tests for TArGauge: its initial values, the range checks with their boxes, when it repaints,
// and the picture itself (frames, fill widths, the two-colour text, percentages), read from the
// rendered image under the offscreen platform.
#include "controls/ArGauge.h"
#include "support/FakeMessageBoxes.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <climits>

namespace {

// Opaque ARGB values, compared directly with pixels of the RGB32 images that picture() and the
// window grabs produce, where every pixel's alpha is 0xff.
constexpr QRgb black = 0xff000000;
constexpr QRgb white = 0xffffffff;
constexpr QRgb red = 0xffff0000;
constexpr QRgb green = 0xff00ff00;
constexpr QRgb blue = 0xff0000ff;
constexpr QRgb yellow = 0xffffff00;

using Outline = TArGauge::TAROUTLINE;
using Align = TArGauge::TARTXTALIGN;

// A gauge in a window of its own, with boxes the test reads and its paints counted. The
// neighbour is repainted on demand: once its paint has come, a deferred paint of the gauge
// would have come with it.
struct Fixture : QObject
{
    // Declared first, so it is destroyed after the window, and the window deletes the gauge, which
    // holds a pointer to these boxes.
    FakeMessageBoxes boxes; // outlives the gauge
    QWidget window;
    // Owned by the window, which deletes it; the test never deletes it itself.
    TArGauge *gauge = new TArGauge(&window);
    // Placed at y 50, below the gauge (y 10 to 33 at the 24-pixel height), so repainting it never
    // covers the gauge.
    QWidget *neighbour = new QWidget(&window);
    int gaugePaints = 0;
    int neighbourPaints = 0;

    Fixture()
    {
        // Room for the 300x24 gauge at (10,10) and the neighbour beneath it.
        window.resize(340, 90);
        gauge->move(10, 10);
        neighbour->setGeometry(10, 50, 20, 20);
        // Refusals go to the fake boxes, which record kind and text in shown, so no real dialog
        // opens during a test.
        gauge->setMessageBoxes(&boxes);
        // Paints reach eventFilter first; the Fixture's QObject base is destroyed after the
        // window, so the filter outlives both watched widgets.
        gauge->installEventFilter(this);
        neighbour->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The ternary picks one counter by reference, so each paint bumps exactly one of them.
        if (event->type() == QEvent::Paint)
            ++(watched == gauge ? gaugePaints : neighbourPaints);
        // Returning false lets the paint go on to the widget, so counting never suppresses
        // drawing.
        return false;
    }

    // Shows the window and lets every paint due so far happen.
    bool showAndSettle()
    {
        window.show();
        // Fails the caller if the window is not exposed in time; settle() then flushes any paints
        // already queued.
        return QTest::qWaitForWindowExposed(&window) && settle();
    }
    bool settle()
    {
        // The count is taken before the request, so only a paint caused by this update() ends the
        // wait.
        const int before = neighbourPaints;
        neighbour->update();
        // qWaitFor returns false on its timeout, which callers turn into a failed QVERIFY.
        return QTest::qWaitFor([&] { return neighbourPaints > before; });
    }

    // A plain picture to read pixels from: black fill on white, a red flat border, red text.
    void plainColours(bool showText)
    {
        // Black fill over a white ground, so runFrom1 and countIn can tell fill from background by
        // exact colour.
        gauge->setFrontColor(GaugeColour::clBlack);
        gauge->setBackColor(GaugeColour::clWhite);
        gauge->setBorderColor(QColor(red));
        gauge->setShowText(showText);
        QPalette palette = gauge->palette();
        // The text is drawn in the palette's WindowText colour, so the tests read red pixels as
        // text.
        palette.setColor(QPalette::WindowText, QColor(red));
        gauge->setPalette(palette);
        // Without anti-aliasing every text pixel is either the text's colour or the ground's.
        QFont font(QStringLiteral("DejaVu Sans"));
        // A 16-pixel font fits in the 22 inner rows between the borders.
        font.setPixelSize(16);
        font.setBold(true);
        font.setStyleStrategy(QFont::NoAntialias);
        gauge->setFont(font);
    }
    // Max is set before min because setMinValue refuses a value not below MaxValue: for 200..300,
    // setting min 200 first would meet max 100 and be refused. Progress comes last, once both
    // bounds it is checked against are in place.
    void setRange(qint32 minValue, qint32 maxValue, qint32 progress)
    {
        gauge->setMaxValue(maxValue);
        gauge->setMinValue(minValue);
        gauge->setProgress(progress);
    }
    // grab() renders the gauge even when the window is not shown; the conversion makes pixel()
    // comparable with the constants above.
    QImage picture() const { return gauge->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Pixels of the given colour in a row, counted from x = 1 as long as they last.
int runFrom1(const QImage &image, int y, QRgb colour)
{
    // Column 0 holds the left border, so counting starts at 1. For a fill of 149, columns 1 to 149
    // match, x stops at 150, and 149 is returned.
    int x = 1;
    // The width check stops the run at the image edge, so a fill reaching the right border column
    // returns 299 on a 300-wide image.
    while (x < image.width() && image.pixel(x, y) == colour)
        ++x;
    return x - 1;
}

int countIn(const QImage &image, const QRect &area, QRgb colour)
{
    int count = 0;
    // QRect's bottom() and right() are inclusive, hence <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) == colour;
    return count;
}

// The smallest rectangle holding every pixel of the colour.
QRect boundsOf(const QImage &image, QRgb colour)
{
    // A null QRect; uniting with a null rectangle yields the other one, and the result stays empty
    // if the colour never appears, which textAlignment checks.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

QList<QMessageBox *> openMessageBoxes()
{
    QList<QMessageBox *> found;
    // Only visible boxes count, so a box that has been closed but not yet deleted is not reported.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            found.append(box);
    return found;
}

} // namespace

// QtTest runs the slots in the order declared; each *_data slot supplies the rows for the slot of
// the same name.
class TestArGauge : public QObject
{
    Q_OBJECT
private slots:
    void initialValuesWithoutABox();
    void rangeChecks_data();
    void rangeChecks();
    void refusalWithoutASeamShowsARealErrorBox();
    void progressRepaintsBeforeTheSetterReturns();
    void otherSettersInvalidateOnlyOnAChange_data();
    void otherSettersInvalidateOnlyOnAChange();
    void fillWidth_data();
    void fillWidth();
    void frame3DCorners();
    void flatBorderAroundTheBackground();
    void transparentShowsWhiteNotTheParent();
    void textTakesTheBackColourOverTheFill_data();
    void textTakesTheBackColourOverTheFill();
    void noTextWhenShowTextIsOff_data();
    void noTextWhenShowTextIsOff();
    void percentageTexts_data();
    void percentageTexts();
    void textAlignment_data();
    void textAlignment();
    void systemColoursFollowThePalette();
};

void TestArGauge::initialValuesWithoutABox()
{
    // The gauge's own real boxes: a refusal while constructing would open one.
    QWidget window;
    // No Fixture here, so no fake boxes: any refusal in the constructor would open a real box and
    // be found below.
    TArGauge gauge(&window);
    QVERIFY(openMessageBoxes().isEmpty());
    // The 300x24 default is what the pixel counts elsewhere rest on: 298 inner columns and 22
    // inner rows.
    QCOMPARE(gauge.size(), QSize(300, 24));
    QCOMPARE(gauge.OutLine(), Outline::olFLAT);
    QCOMPARE(gauge.Transparent(), false);
    QCOMPARE(gauge.Caption(), QStringLiteral("Arbolt Component"));
    QCOMPARE(gauge.TxtAlign(), Align::ttaCENTER);
    QCOMPARE(gauge.ShowText(), true);
    QCOMPARE(gauge.ShowPercent(), true);
    QCOMPARE(gauge.Progress(), 0);
    QVERIFY(gauge.FrontColor() == GaugeColour::clBlack);
    QVERIFY(gauge.BackColor() == GaugeColour::clWhite);
    QVERIFY(gauge.BorderColor() == GaugeColour::clBlack);
    QVERIFY(gauge.Frame3DTopColor() == GaugeColour::cl3DDkShadow);
    QVERIFY(gauge.Frame3DBottomColor() == GaugeColour::clWhite);
    QCOMPARE(gauge.MinValue(), 0);
    QCOMPARE(gauge.MaxValue(), 100);
    QVERIFY(gauge.testAttribute(Qt::WA_OpaquePaintEvent));
    // The caption, one blank, then Progress as a percentage of MaxValue.
    QCOMPARE(gauge.displayText(), QStringLiteral("Arbolt Component 0%"));
}

void TestArGauge::rangeChecks_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("message"); // empty: accepted

    const QString sign = "Value must be greater than 0.";
    const QString belowMin = "Value is less than MinValue.";
    const QString aboveMax = "Value is greater than MaxValue.";
    const QString minNotBelowMax = "Value is greater than or equal to MaxValue.";
    const QString maxNotAboveMin = "Value is less than or equal to MinValue.";

    // Progress is rejected for its sign even though MinValue is 0.
    QTest::newRow("Progress -1") << QByteArray("Progress") << 0 << 100 << 50 << -1 << sign;
    QTest::newRow("Progress INT_MIN") << QByteArray("Progress") << 0 << 100 << 50 << INT_MIN << sign;
    // -1 is also below MinValue 10, but the sign message is the one expected, so the sign check
    // comes first.
    QTest::newRow("Progress -1 under MinValue: sign first") << QByteArray("Progress") << 10 << 100 << 50 << -1 << sign;
    QTest::newRow("Progress under MinValue") << QByteArray("Progress") << 10 << 100 << 50 << 9 << belowMin;
    QTest::newRow("Progress over MaxValue") << QByteArray("Progress") << 0 << 100 << 50 << 101 << aboveMax;
    QTest::newRow("Progress 0") << QByteArray("Progress") << 0 << 100 << 50 << 0 << QString();
    QTest::newRow("Progress at MinValue") << QByteArray("Progress") << 10 << 100 << 50 << 10 << QString();
    QTest::newRow("Progress at MaxValue") << QByteArray("Progress") << 0 << 100 << 50 << 100 << QString();

    QTest::newRow("MinValue -1") << QByteArray("MinValue") << 10 << 100 << 50 << -1 << sign;
    // Equality is refused as well as a larger value.
    QTest::newRow("MinValue = MaxValue") << QByteArray("MinValue") << 10 << 100 << 50 << 100 << minNotBelowMax;
    QTest::newRow("MinValue over MaxValue") << QByteArray("MinValue") << 10 << 100 << 50 << INT_MAX << minNotBelowMax;
    QTest::newRow("MinValue 0") << QByteArray("MinValue") << 10 << 100 << 50 << 0 << QString();
    // Accepted although Progress 50 then lies below MinValue 99; Progress stays 50.
    QTest::newRow("MinValue over Progress") << QByteArray("MinValue") << 0 << 100 << 50 << 99 << QString();

    QTest::newRow("MaxValue -5: sign first") << QByteArray("MaxValue") << 0 << 100 << 50 << -5 << sign;
    // -5 is also not above MinValue 10, yet the sign message is expected.
    QTest::newRow("MaxValue -5 over MinValue 10") << QByteArray("MaxValue") << 10 << 100 << 50 << -5 << sign;
    QTest::newRow("MaxValue 0 = MinValue") << QByteArray("MaxValue") << 0 << 100 << 50 << 0 << maxNotAboveMin;
    QTest::newRow("MaxValue = MinValue 10") << QByteArray("MaxValue") << 10 << 100 << 50 << 10 << maxNotAboveMin;
    QTest::newRow("MaxValue under MinValue") << QByteArray("MaxValue") << 10 << 100 << 50 << 3 << maxNotAboveMin;
    // Accepted with Progress 80 left above the new MaxValue 50; the fill and percentage rows show
    // what that draws.
    QTest::newRow("MaxValue under Progress") << QByteArray("MaxValue") << 0 << 100 << 80 << 50 << QString();
    QTest::newRow("MaxValue INT_MAX") << QByteArray("MaxValue") << 0 << 100 << 50 << INT_MAX << QString();
}

// Every refused value shows its text in one error box and leaves all three values as they
// were; an accepted bound never moves Progress.
void TestArGauge::rangeChecks()
{
    QFETCH(QByteArray, property);
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    QFETCH(int, progress);
    QFETCH(int, value);
    QFETCH(QString, message);
    Fixture f;
    f.setRange(minValue, maxValue, progress);
    // setRange itself must not be refused, or the row's starting state would be wrong.
    QVERIFY(f.boxes.shown.isEmpty());

    // setProperty returns true when the named Q_PROPERTY exists and is written, even when the
    // setter then refuses the value, so this checks the name.
    QVERIFY(f.gauge->setProperty(property.constData(), value));

    const QList<int> before{minValue, maxValue, progress};
    QList<int> expected = before;
    if (message.isEmpty()) {
        QVERIFY(f.boxes.shown.isEmpty());
        // Index 0 is MinValue, 1 MaxValue, 2 Progress. For "MaxValue INT_MAX" the expectation
        // becomes {0, INT_MAX, 50}.
        expected[property == "MinValue" ? 0 : property == "MaxValue" ? 1 : 2] = value;
    } else {
        QCOMPARE(f.boxes.shown.size(), 1);
        QCOMPARE(f.boxes.shown[0].kind, FakeMessageBoxes::Kind::Error);
        QCOMPARE(f.boxes.shown[0].text, message);
    }
    // The extra parentheses keep the braced list's commas from splitting QCOMPARE's arguments.
    QCOMPARE((QList<int>{f.gauge->MinValue(), f.gauge->MaxValue(), f.gauge->Progress()}), expected);
}

void TestArGauge::refusalWithoutASeamShowsARealErrorBox()
{
    QWidget window;
    // No setMessageBoxes call, so the refusal goes to a real QMessageBox.
    auto *gauge = new TArGauge(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 0 is not above MinValue 0, so this is refused.
    gauge->setMaxValue(0);
    // The setter returns with the box open; the window goes on running meanwhile.
    const QList<QMessageBox *> boxes = openMessageBoxes();
    QCOMPARE(boxes.size(), 1);
    QMessageBox *box = boxes[0];
    QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
    QCOMPARE(box->text(), QStringLiteral("Value is less than or equal to MinValue."));
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // Window-modal and parented to the window, so it blocks only that window.
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->parentWidget(), &window);
    // The refused value left MaxValue as it was.
    QCOMPARE(gauge->MaxValue(), 100);
    box->button(QMessageBox::Ok)->click();
    // QTRY_VERIFY keeps the event loop running until the box has closed.
    QTRY_VERIFY(openMessageBoxes().isEmpty());
}

void TestArGauge::progressRepaintsBeforeTheSetterReturns()
{
    Fixture f;
    f.plainColours(false);
    QVERIFY(f.showAndSettle());
    // Paints from showing the window are discarded so only the setters' paints count.
    f.gaugePaints = 0;

    // Writing the current value must not paint.
    f.gauge->setProgress(0);   // its current value
    f.gauge->setProgress(101); // refused
    // Any deferred paint from the two calls above would have arrived once the neighbour has
    // painted.
    QVERIFY(f.settle());
    QCOMPARE(f.gaugePaints, 0);

    f.gauge->setProgress(50);
    // Counted straight after the setter, with no event loop run, so the paint happened inside
    // setProgress.
    QCOMPARE(f.gaugePaints, 1);
    QCOMPARE(f.gauge->Progress(), 50);
    f.gauge->setProgress(50);
    QVERIFY(f.settle());
    // Repeating the same value adds no paint.
    QCOMPARE(f.gaugePaints, 1);
}

void TestArGauge::otherSettersInvalidateOnlyOnAChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("other");
    // Each row's value differs from the gauge's initial one, which the test verifies before using
    // it.
    QTest::newRow("OutLine") << QByteArray("OutLine") << QVariant::fromValue(Outline::ol3D);
    QTest::newRow("Transparent") << QByteArray("Transparent") << QVariant(true);
    // A difference in case alone counts as a change.
    QTest::newRow("Caption, case only") << QByteArray("Caption") << QVariant("arbolt component");
    // So does one trailing blank.
    QTest::newRow("Caption, a trailing blank") << QByteArray("Caption") << QVariant("Arbolt Component ");
    QTest::newRow("TxtAlign") << QByteArray("TxtAlign") << QVariant::fromValue(Align::ttaRIGHT);
    QTest::newRow("ShowText") << QByteArray("ShowText") << QVariant(false);
    QTest::newRow("ShowPercent") << QByteArray("ShowPercent") << QVariant(false);
    QTest::newRow("FrontColor") << QByteArray("FrontColor") << QVariant::fromValue(GaugeColour::clWhite);
    QTest::newRow("BackColor, a system colour")
        << QByteArray("BackColor") << QVariant::fromValue(GaugeColour::clBtnFace);
    QTest::newRow("BorderColor") << QByteArray("BorderColor") << QVariant::fromValue(GaugeColour(QColor(1, 2, 3)));
    QTest::newRow("Frame3DTopColor") << QByteArray("Frame3DTopColor") << QVariant::fromValue(GaugeColour::clBlack);
    QTest::newRow("Frame3DBottomColor") << QByteArray("Frame3DBottomColor")
                                        << QVariant::fromValue(GaugeColour::cl3DDkShadow);
    // 10 lies within 0..100 and is accepted though Progress 0 falls below it.
    QTest::newRow("MinValue") << QByteArray("MinValue") << QVariant(10);
    QTest::newRow("MaxValue") << QByteArray("MaxValue") << QVariant(200);
}

void TestArGauge::otherSettersInvalidateOnlyOnAChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, other);
    Fixture f;
    QVERIFY(f.showAndSettle());
    f.gaugePaints = 0;

    const QVariant current = f.gauge->property(property.constData());
    QVERIFY(current != other);
    // Writing back the value just read must not paint, even after the event loop has run.
    QVERIFY(f.gauge->setProperty(property.constData(), current));
    QVERIFY(f.settle());
    QCOMPARE(f.gaugePaints, 0);

    QVERIFY(f.gauge->setProperty(property.constData(), other));
    // Unlike setProgress, these setters only schedule a paint.
    QCOMPARE(f.gaugePaints, 0); // deferred
    QCOMPARE(f.gauge->property(property.constData()), other);
    // Waits for that paint and requires exactly one.
    QTRY_COMPARE(f.gaugePaints, 1);
    QVERIFY(f.boxes.shown.isEmpty());
}

void TestArGauge::fillWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("minValue");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("laterMaxValue"); // 0: none
    QTest::addColumn<int>("fill");          // black pixels from x = 1
    // The fill is (width - 2) * Progress / MaxValue, truncated: 298 * 50 / 100 = 149.
    QTest::newRow("none") << 300 << 0 << 100 << 0 << 0 << 0;
    QTest::newRow("half of 298") << 300 << 0 << 100 << 50 << 0 << 149;
    QTest::newRow("all") << 300 << 0 << 100 << 100 << 0 << 298;
    // 298 / 3 = 99.33 becomes 99.
    QTest::newRow("one third truncates") << 300 << 0 << 3 << 1 << 0 << 99;
    // 596 / 3 = 198.67 becomes 198, not 199.
    QTest::newRow("two thirds truncate, not round") << 300 << 0 << 3 << 2 << 0 << 198;
    // 298 / 1000 is below one pixel, so nothing is filled.
    QTest::newRow("one of 1000") << 300 << 0 << 1000 << 1 << 0 << 0;
    // Progress 50 of 20..120 gives 149, the same as 50 of 0..100, so MinValue plays no part in the
    // width.
    QTest::newRow("counted from zero, not from MinValue") << 300 << 20 << 120 << 50 << 0 << 149;
    // 298 * 80 / 50 = 476.8 overflows the inner width; the fill stops at the gauge's edge,
    // covering the right border column too, so the run is 299.
    QTest::newRow("bounds narrowed: over the frame to the edge") << 300 << 0 << 100 << 80 << 50 << 299;
    // Inner width 647: 647 * 1000000000 / 2000000000 = 323.5, truncated to 323. The product
    // exceeds 32 bits, so 323 holds only if it is not cut to 32 bits.
    QTest::newRow("status line width, huge range") << 649 << 0 << 2000000000 << 1000000000 << 0 << 323;
    QTest::newRow("largest values") << 300 << 0 << INT_MAX << INT_MAX << 0 << 298;
    // Progress near INT_MAX over MaxValue 1 is far beyond the width and is clipped at the edge
    // like the narrowed row above.
    QTest::newRow("largest, bounds narrowed") << 300 << 0 << INT_MAX << INT_MAX - 1 << 1 << 299;
    // A 2-pixel width leaves no inner columns, so even a full Progress fills nothing.
    QTest::newRow("no inner width") << 2 << 0 << 100 << 100 << 0 << 0;
}

void TestArGauge::fillWidth()
{
    QFETCH(int, width);
    QFETCH(int, minValue);
    QFETCH(int, maxValue);
    QFETCH(int, progress);
    QFETCH(int, laterMaxValue);
    QFETCH(int, fill);
    Fixture f;
    f.plainColours(false);
    f.gauge->resize(width, 24);
    f.setRange(minValue, maxValue, progress);
    if (laterMaxValue)
        f.gauge->setMaxValue(laterMaxValue);
    QVERIFY(f.boxes.shown.isEmpty());
    const QImage image = f.picture();
    // The top, middle and bottom inner rows each carry the whole fill.
    for (const int y : {1, 12, 22})
        QCOMPARE(runFrom1(image, y, black), fill);
    // The fill covers the inner rows only, whatever its width.
    QCOMPARE(countIn(image, QRect(0, 0, width, 1), black) + countIn(image, QRect(0, 23, width, 1), black), 0);
    // Every black pixel is fill, since the plain border is red: fill columns times the 22 inner
    // rows.
    QCOMPARE(countIn(image, image.rect(), black), fill * 22);
}

void TestArGauge::frame3DCorners()
{
    Fixture f;
    // In a 3D frame the top and left edges take the top colour and the bottom and right edges the
    // bottom colour.
    f.gauge->setOutLine(Outline::ol3D);
    f.gauge->setFrame3DTopColor(QColor(red));
    f.gauge->setFrame3DBottomColor(QColor(blue));
    f.gauge->setBackColor(QColor(yellow));
    f.gauge->setBorderColor(QColor(green)); // plays no part in a 3D frame
    f.gauge->setShowText(false);
    const QImage image = f.picture();
    // Indices of the last column and row, 299 and 23 at the default size.
    const int r = image.width() - 1;
    const int b = image.height() - 1;
    // The top-right and bottom-left corners belong to the bottom colour; only the top-left corner
    // is red.
    const QList<std::pair<QPoint, QRgb>> expected{
        {{0, 0}, red},      {{1, 0}, red},    {{r - 1, 0}, red},        {{r, 0}, blue}, {{0, 1}, red},
        {{0, b - 1}, red},  {{0, b}, blue},   {{1, b}, blue},           {{r, b}, blue}, {{r, 1}, blue},
        {{r, b - 1}, blue}, {{1, 1}, yellow}, {{r - 1, b - 1}, yellow},
    };
    for (const auto &[point, colour] : expected)
        QVERIFY2(
            image.pixel(point) == colour,
            qPrintable(QStringLiteral("at %1,%2: %3").arg(point.x()).arg(point.y()).arg(image.pixel(point), 8, 16)));
    // Red is the top row x 0..r-1 plus the left column y 1..b-1: 299 + 22 = 321 at the default
    // size.
    QCOMPARE(countIn(image, image.rect(), red), r + b - 1);
    // Blue is the right column y 0..b plus the bottom row x 0..r-1: 24 + 299 = 323 + 2 = r + b +
    // 1, or 323 at the default size.
    QCOMPARE(countIn(image, image.rect(), blue), r + b + 1);
    QCOMPARE(countIn(image, image.rect(), green), 0);
}

void TestArGauge::flatBorderAroundTheBackground()
{
    Fixture f;
    f.gauge->setBorderColor(QColor(green));
    f.gauge->setBackColor(QColor(yellow));
    f.gauge->setFrame3DTopColor(QColor(red)); // play no part in a flat frame
    f.gauge->setFrame3DBottomColor(QColor(blue));
    f.gauge->setShowText(false);
    const QImage image = f.picture();
    const QRect inner = image.rect().adjusted(1, 1, -1, -1);
    // Top and bottom rows of 300 plus the side columns of the 22 rows between them: 644.
    QCOMPARE(countIn(image, image.rect(), green), 2 * 300 + 2 * 22);
    // All 298 x 22 inner pixels show the back colour, and the 3D colours appear nowhere.
    QCOMPARE(countIn(image, inner, yellow), inner.width() * inner.height());
}

void TestArGauge::transparentShowsWhiteNotTheParent()
{
    Fixture f;
    QPalette palette = f.window.palette();
    palette.setColor(QPalette::Window, QColor(green));
    f.window.setPalette(palette);
    f.window.setAutoFillBackground(true);
    f.gauge->setTransparent(true);
    f.gauge->setBackColor(QColor(yellow));
    f.gauge->setFrontColor(QColor(blue));
    f.gauge->setBorderColor(QColor(red));
    f.gauge->setShowText(false);
    f.gauge->setProgress(50);
    // Grabbing the window over the gauge's rectangle would show the green parent wherever the
    // gauge left pixels unpainted.
    const QImage image = f.window.grab(f.gauge->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    const QRect inner = image.rect().adjusted(1, 1, -1, -1);
    QCOMPARE(countIn(image, image.rect(), green), 0);
    QCOMPARE(countIn(image, image.rect(), yellow), 0);
    // 298 * 50 / 100 = 149 filled columns in the fill colour.
    QCOMPARE(countIn(image, inner, blue), 149 * 22);
    // The unfilled rest is white, not the yellow back colour and not the parent's green.
    QCOMPARE(countIn(image, inner, white), (298 - 149) * 22);
    QCOMPARE(countIn(image, image.rect(), red), 2 * 300 + 2 * 22);
}

void TestArGauge::textTakesTheBackColourOverTheFill_data()
{
    QTest::addColumn<int>("progress");
    QTest::newRow("no fill") << 0;
    QTest::newRow("fill edge through the text") << 50;
    QTest::newRow("full") << 100;
}

// Left of the fill's edge the text is white on black, right of it red on white; the two
// passes never leave red over the fill nor black outside it.
void TestArGauge::textTakesTheBackColourOverTheFill()
{
    QFETCH(int, progress);
    Fixture f;
    f.plainColours(true);
    f.gauge->setBorderColor(QColor(green));
    // Forty wide letters run past both ends of the gauge, so the text crosses the fill's edge at
    // every progress.
    f.gauge->setCaption(QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"));
    f.gauge->setShowPercent(false);
    f.gauge->setProgress(progress);
    const QImage image = f.picture();
    // The first column after the fill. At 50 it is 150: filled covers x 1..149 and open x
    // 150..298. At 0 filled has no width; at 100 open has none.
    const int edge = 1 + 298 * progress / 100;
    const QRect filled(1, 1, edge - 1, 22);
    const QRect open(edge, 1, 299 - edge, 22);
    QCOMPARE(countIn(image, filled, red), 0);
    QCOMPARE(countIn(image, open, black), 0);
    // White text over the fill is expected exactly when there is a fill.
    QCOMPARE(countIn(image, filled, white) > 0, progress > 0);
    QCOMPARE(countIn(image, open, red) > 0, progress < 100);
    // With anti-aliasing off, the filled part holds only fill and text pixels, with no blended
    // colours.
    QCOMPARE(countIn(image, filled, black) + countIn(image, filled, white), filled.width() * filled.height());
    QCOMPARE(countIn(image, open, red) + countIn(image, open, white), open.width() * open.height());
    // The text, far wider than the gauge, stays inside the frame.
    QCOMPARE(countIn(image, image.rect(), green), 2 * 300 + 2 * 22);
}

void TestArGauge::noTextWhenShowTextIsOff_data()
{
    QTest::addColumn<bool>("showPercent");
    QTest::newRow("with percentage") << true;
    QTest::newRow("without") << false;
}

void TestArGauge::noTextWhenShowTextIsOff()
{
    QFETCH(bool, showPercent);
    Fixture f;
    f.plainColours(false);
    f.gauge->setShowPercent(showPercent);
    f.gauge->setProgress(40);
    const QImage image = f.picture();
    const QRect inner = image.rect().adjusted(1, 1, -1, -1);
    // 298 * 40 / 100 = 119.2 truncates to 119; every inner pixel is fill or ground, none is text.
    QCOMPARE(countIn(image, inner, black), 119 * 22);
    QCOMPARE(countIn(image, inner, white), (298 - 119) * 22);
}

void TestArGauge::percentageTexts_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("maxValue");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("laterMaxValue"); // 0: none
    QTest::addColumn<QString>("text");
    // 1 of 3 gives 33.3, shown truncated as 33%.
    QTest::newRow("one third") << "" << 3 << 1 << 0 << "33%";
    // 66.7 is truncated to 66, not rounded to 67.
    QTest::newRow("two thirds") << "" << 3 << 2 << 0 << "66%";
    // Progress 80 over the later MaxValue 50 shows 160%, not capped at 100.
    QTest::newRow("bounds narrowed") << "" << 100 << 80 << 50 << "160%";
    QTest::newRow("with a caption") << "Loading" << 100 << 40 << 0 << "Loading 40%";
    // An empty caption gives no leading blank.
    QTest::newRow("no leading blank") << "" << 100 << 40 << 0 << "40%";
    QTest::newRow("zero") << "Arbolt Component" << 100 << 0 << 0 << "Arbolt Component 0%";
    // 1500000000 * 100 exceeds 32 bits; 75% is expected all the same.
    QTest::newRow("huge range") << "" << 2000000000 << 1500000000 << 0 << "75%";
    // 2000000000 / 1 * 100 gives a percentage with twelve digits.
    QTest::newRow("huge, bounds narrowed") << "" << INT_MAX << 2000000000 << 1 << "200000000000%";
}

// The picture holds exactly the expected text: it matches a gauge that shows that text as its
// plain caption, over the same fill.
void TestArGauge::percentageTexts()
{
    QFETCH(QString, caption);
    QFETCH(int, maxValue);
    QFETCH(int, progress);
    QFETCH(int, laterMaxValue);
    QFETCH(QString, text);
    Fixture withPercent;
    Fixture plain;
    // Both gauges get the same colours, left alignment and fill, so their pictures can differ only
    // in their text.
    for (Fixture *f : {&withPercent, &plain}) {
        f->plainColours(true);
        f->gauge->setTxtAlign(Align::ttaLEFT);
        f->setRange(0, maxValue, progress);
        if (laterMaxValue)
            f->gauge->setMaxValue(laterMaxValue);
    }
    withPercent.gauge->setCaption(caption);
    // The plain gauge draws the expected text as its caption, with no percentage added.
    plain.gauge->setCaption(text);
    plain.gauge->setShowPercent(false);
    QCOMPARE(withPercent.gauge->displayText(), text);
    QCOMPARE(withPercent.picture(), plain.picture());
    plain.gauge->setShowText(false);
    // Shows that the text leaves a visible mark, so the equality above is not trivial.
    QVERIFY(withPercent.picture() != plain.picture());
}

void TestArGauge::textAlignment_data()
{
    QTest::addColumn<Align>("align");
    QTest::newRow("left") << Align::ttaLEFT;
    QTest::newRow("centre") << Align::ttaCENTER;
    QTest::newRow("right") << Align::ttaRIGHT;
}

void TestArGauge::textAlignment()
{
    QFETCH(Align, align);
    Fixture f;
    f.plainColours(true);
    // With a black border and no fill, the only red pixels are the text's.
    f.gauge->setBorderColor(GaugeColour::clBlack);
    f.gauge->setCaption(QStringLiteral("HH"));
    f.gauge->setShowPercent(false);
    f.gauge->setTxtAlign(align);
    const QRect text = boundsOf(f.picture(), red);
    QVERIFY(!text.isEmpty());
    // Doubled centres avoid halves: 300 and 24 are twice the gauge's 150 and 12, and the
    // tolerances of 3 and 6 are in doubled pixels.
    const int centreX = text.left() + text.right();
    const int centreY = text.top() + text.bottom();
    QVERIFY2(qAbs(centreY - 24) <= 6, qPrintable(QString::number(centreY)));
    switch (align) {
    case Align::ttaLEFT:
        // Left alignment starts the text within a few pixels of the left border at x 0.
        QVERIFY2(text.left() >= 1 && text.left() <= 4, qPrintable(QString::number(text.left())));
        break;
    case Align::ttaCENTER:
        QVERIFY2(qAbs(centreX - 300) <= 3, qPrintable(QString::number(centreX)));
        break;
    case Align::ttaRIGHT:
        // Right alignment ends the text by x 298, inside the right border at 299.
        QVERIFY2(text.right() <= 298 && text.right() >= 295, qPrintable(QString::number(text.right())));
        break;
    }
}

void TestArGauge::systemColoursFollowThePalette()
{
    Fixture f;
    f.gauge->setShowText(false);
    f.gauge->setOutLine(Outline::ol3D);
    // A system colour is taken from the palette's Button role.
    f.gauge->setBackColor(GaugeColour::clBtnFace);
    QPalette palette = f.window.palette();
    palette.setColor(QPalette::Button, QColor(yellow));
    palette.setColor(QPalette::Shadow, QColor(blue));
    // The window's palette reaches the gauge, its child.
    f.window.setPalette(palette);
    QImage image = f.picture();
    QCOMPARE(image.pixel(5, 5), yellow);
    // The initial 3D top colour is taken from the Shadow role.
    QCOMPARE(image.pixel(0, 0), blue); // cl3DDkShadow, the initial top colour
    palette.setColor(QPalette::Button, QColor(green));
    f.window.setPalette(palette);
    image = f.picture();
    // The new Button colour shows without setting BackColor again, so the colour is looked up from
    // the palette each time the gauge paints.
    QCOMPARE(image.pixel(5, 5), green);
}

QTEST_MAIN(TestArGauge)
#include "tst_argauge.moc"
