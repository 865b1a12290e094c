// SPDX-License-Identifier: MIT
// Tests for TerminalView: what console bytes do to the 105x15 screen and the caret, and how the
// grid is painted (black on white, cells lined up, scrolling, incremental repaint).
#include "controls/TerminalView.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStringList>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int Columns = 105;
constexpr int Rows = 15;

// Reads rows 0 to rows()-1 through rowText, so the list's length follows the view's own row count;
// a view with the wrong number of rows fails as a size mismatch, not as a text mismatch.
QStringList screenText(const TerminalView &view)
{
    QStringList rows;
    for (int row = 0; row < view.rows(); ++row)
        rows << view.rowText(row);
    return rows;
}

// Expected screens are written without trailing blanks and empty rows; the view keeps both.
QStringList fullScreen(QStringList rows)
{
    // Missing rows are appended first so the next loop widens them too; for example {"ab"} becomes
    // "ab" plus 103 blanks, followed by 14 rows of 105 blanks.
    while (rows.size() < Rows)
        rows << QString();
    for (QString &row : rows)
        row = row.leftJustified(Columns, u' ');
    return rows;
}

// Cycles '0' to '9', so digits(106) ends with '5' at index 105; that is the single character the
// wrap test expects on row 1.
QByteArray digits(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(static_cast<char>('0' + i % 10));
    return bytes;
}

// "line N" for N in [first, end), joined by CR LF without a final one.
QByteArray numberedLines(int first, int end)
{
    QByteArrayList lines;
    for (int line = first; line < end; ++line)
        lines << "line "_ba + QByteArray::number(line);
    return lines.join("\r\n"_ba);
}

QStringList numberedRows(int first, int end)
{
    // The expected rows are cut from the same bytes that are written, so the expectation and the
    // input cannot drift apart.
    return QString::fromLatin1(numberedLines(first, end)).split(u"\r\n"_s);
}

// A screen whose only text is on the given row.
QStringList textOnRow(int row, const QString &text)
{
    // QStringList(row) holds `row` empty strings, so the text lands at index `row`; for example,
    // textOnRow(14, s) gives 14 empty rows and then s.
    QStringList rows(row);
    return rows << text;
}

bool isDark(QRgb pixel)
{
    // Dark means a grey level below 128, the lower half of 0 to 255.
    return qGray(pixel) < 128;
}

// What a painted area holds: how many dark pixels, the darkest grey, and whether it is pure white.
struct Ink
{
    int darkPixels = 0;
    // The defaults describe an empty area, so an empty rectangle reports no dark pixels and pure
    // white.
    int darkestGray = 255;
    bool allWhite = true;
};

Ink inkIn(const QImage &image, const QRect &rect)
{
    Ink ink;
    // QRect's right() and bottom() are inclusive, so both loops use <= to cover every pixel of the
    // rectangle.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ink.darkPixels += isDark(pixel) ? 1 : 0;
            ink.darkestGray = qMin(ink.darkestGray, qGray(pixel));
            // The alpha byte is masked off, so only the colour has to be 0xFFFFFF.
            ink.allWhite = ink.allWhite && (pixel & RGB_MASK) == 0xFFFFFFu;
        }
    }
    return ink;
}

QImage paintedViewport(TerminalView &view)
{
    // grab() makes the viewport paint itself in full; converting to RGB32 gives a fixed format for
    // pixel reads and for the image comparison against the on-screen grab.
    return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestTerminalView : public QObject
{
    Q_OBJECT

private slots:
    void startsBlankWithFixedGrid();
    void screenAfterWrite_data();
    void screenAfterWrite();
    void sameScreenWhenSplitAcrossWrites_data();
    void sameScreenWhenSplitAcrossWrites();
    void clearScreenEmptiesAndHomes();

    void paintsBlackOnWhite_data();
    void paintsBlackOnWhite();
    void runsStayOnCellBoundaries_data();
    void runsStayOnCellBoundaries();
    void drawsUnderlineCaret_data();
    void drawsUnderlineCaret();
    void reverseVideoSwapsInkAndPaper();
    void scrollBarsReachTheWholeGrid_data();
    void scrollBarsReachTheWholeGrid();
    void incrementalRepaintMatchesFullRepaint_data();
    void incrementalRepaintMatchesFullRepaint();
};

void TestTerminalView::startsBlankWithFixedGrid()
{
    TerminalView view;
    QCOMPARE(view.columns(), Columns);
    QCOMPARE(view.rows(), Rows);
    QCOMPARE(screenText(view), fullScreen({}));
    QCOMPARE(view.cursorPosition(), QPoint(0, 0));
    QCOMPARE(view.rowText(-1), QString());
    QCOMPARE(view.rowText(Rows), QString());
    // The view must not take keyboard focus.
    QCOMPARE(view.focusPolicy(), Qt::NoFocus);
}

void TestTerminalView::screenAfterWrite_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("screen");
    QTest::addColumn<QPoint>("cursor");

    QTest::newRow("plain text") << "hello"_ba << QStringList{u"hello"_s} << QPoint(5, 0);
    QTest::newRow("CR LF") << "one\r\ntwo\r\n"_ba << QStringList{u"one"_s, u"two"_s} << QPoint(0, 2);
    // A bare LF moves down without a carriage return, so "cd" starts under column 2 and the caret
    // ends at (4, 1).
    QTest::newRow("lone LF keeps the column") << "ab\ncd"_ba << QStringList{u"ab"_s, u"  cd"_s} << QPoint(4, 1);
    QTest::newRow("lone CR overwrites the line") << "abcd\rXY"_ba << QStringList{u"XYcd"_s} << QPoint(2, 0);
    // "prompt> ab" leaves the caret at 10. BS moves it to 9, the blank overwrites 'b' and moves it
    // to 10, and the second BS brings it back to 9.
    QTest::newRow("BS blank BS erases a character")
        << "prompt> ab\b \b"_ba << QStringList{u"prompt> a"_s} << QPoint(9, 0);
    QTest::newRow("BS at column 0 stays") << "\bX"_ba << QStringList{u"X"_s} << QPoint(1, 0);
    // Tab stops fall every 8 columns: 'a' is at 0, the tab jumps from 1 to 8, 'b' lands on 8, and
    // the caret ends at 9.
    QTest::newRow("tab to the next stop") << "a\tb"_ba << QStringList{u"a       b"_s} << QPoint(9, 0);
    // The literal is split so that the hex escape \x7f cannot absorb the following 'b' as a
    // further hex digit.
    QTest::newRow("DEL is ignored") << "a\x7f"
                                       "b"_ba
                                    << QStringList{u"ab"_s} << QPoint(2, 0);

    QTest::newRow("104 chars leave the caret on the last column")
        << digits(104) << QStringList{QString::fromLatin1(digits(104))} << QPoint(104, 0);
    // The 105th character fills the last column and the caret stays on it, waiting to wrap, rather
    // than moving to row 1.
    QTest::newRow("105 chars hold the caret on the last column")
        << digits(105) << QStringList{QString::fromLatin1(digits(105))} << QPoint(104, 0);
    // Because the wrap is still pending, CR LF moves to row 1 and no empty row is inserted.
    QTest::newRow("105 chars then CR LF add no blank line")
        << digits(105) + "\r\nnext"_ba << QStringList{QString::fromLatin1(digits(105)), u"next"_s} << QPoint(4, 1);
    QTest::newRow("106th char wraps to the next row")
        << digits(106) << QStringList{QString::fromLatin1(digits(105)), u"5"_s} << QPoint(1, 1);

    QTest::newRow("15 lines fill the screen") << numberedLines(0, 15) << numberedRows(0, 15) << QPoint(7, 14);
    QTest::newRow("CR LF on the last row scrolls one")
        << numberedLines(0, 15) + "\r\n"_ba << numberedRows(1, 15) << QPoint(0, 14);
    QTest::newRow("40 lines keep the last 15") << numberedLines(0, 40) << numberedRows(25, 40) << QPoint(7, 14);
    // ESC[15;1H homes to row 14, column 0. The LF scrolls "ab" up to row 13, and "cd" starts at
    // column 2 on the new bottom row.
    QTest::newRow("lone LF on the last row scrolls, keeping the column")
        << "\x1b[15;1Hab\ncd"_ba << textOnRow(13, u"ab"_s) + QStringList{u"  cd"_s} << QPoint(4, 14);

    QTest::newRow("ESC[2J clears but leaves the caret") << "abc\x1b[2J"_ba << QStringList{} << QPoint(3, 0);
    QTest::newRow("ESC[2J ESC[H clears and homes")
        << "old\r\nmore\x1b[2J\x1b[Hnew"_ba << QStringList{u"new"_s} << QPoint(3, 0);
    // The caret is at 6 after "abcdef"; ESC[3D moves it back to 3, and ESC[K blanks columns 3 to
    // 104.
    QTest::newRow("ESC[K erases to end of line") << "abcdef\x1b[3D\x1b[K"_ba << QStringList{u"abc"_s} << QPoint(3, 0);
    // ESC[5;10H addresses row 4, column 9 in 0-based terms, hence nine blanks before the X.
    QTest::newRow("cursor addressing is 1-based row;column")
        << "\x1b[5;10HX\x1b[1;1HY"_ba << QStringList{u"Y"_s, {}, {}, {}, u"         X"_s} << QPoint(1, 0);
    // Row 99 and column 999 clamp to (14, 104). Z fills the last cell and the caret holds there.
    QTest::newRow("addressing past the edge clamps")
        << "\x1b[99;999HZ"_ba << textOnRow(14, QString(Columns - 1, u' ') + u'Z') << QPoint(104, 14);
    QTest::newRow("SGR takes no cells") << "\x1b[1;7mbold\x1b[0m plain"_ba << QStringList{u"bold plain"_s}
                                        << QPoint(10, 0);
    // ESC[6n asks for a cursor position report; whatever answer the view makes, nothing appears in
    // the cells.
    QTest::newRow("DSR query answers nothing onto the screen") << "a\x1b[6n"
                                                                  "b"_ba
                                                               << QStringList{u"ab"_s} << QPoint(2, 0);

    // Each byte maps to the Latin-1 character of the same value, one cell each: the 13 characters
    // put the caret at 13.
    QTest::newRow("Latin-1 letters") << "caf\xe9 \xfc"
                                        "ber \xff\xa0!"_ba
                                     << QStringList{u"café über ÿ\u00a0!"_s} << QPoint(13, 0);
    // 0x9B would introduce a CSI in 8-bit control mode, but here it is shown as text, so the
    // following "1m" also prints: 8 cells in total.
    QTest::newRow("0x80-0x9F occupy a cell and control nothing")
        << "a\x80\x85\x9b"
           "1m\x9f"
           "b"_ba
        << QStringList{u"a\u0080\u0085\u009b1m\u009fb"_s} << QPoint(8, 0);
    QTest::newRow("8-bit bytes inside an SGR run")
        << "\x1b[1m\xe9\x1b[0m\xe8"_ba << QStringList{u"éè"_s} << QPoint(2, 0);
    // The _ba literal keeps embedded NUL bytes, so the NULs really reach write() and must leave no
    // cells.
    QTest::newRow("zero bytes are ignored") << "a\0b\0\0c"_ba << QStringList{u"abc"_s} << QPoint(3, 0);
    // The NUL between "ESC[" and "2;3H" must not break the sequence, which still moves to row 1,
    // column 2.
    QTest::newRow("zero byte inside an escape sequence") << "\x1b[\0"
                                                            "2;3HX"_ba
                                                         << QStringList{{}, u"  X"_s} << QPoint(3, 1);
}

void TestTerminalView::screenAfterWrite()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, screen);
    QFETCH(QPoint, cursor);

    TerminalView view;
    view.write(bytes);
    QCOMPARE(screenText(view), fullScreen(screen));
    QCOMPARE(view.cursorPosition(), cursor);
}

void TestTerminalView::sameScreenWhenSplitAcrossWrites_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Each cut position falls somewhere inside this mix of addressing, erase, SGR and a DSR query,
    // including inside CSI parameters.
    QTest::newRow("addressing, erase, SGR") << "junk\x1b[2J\x1b[3;7Hab\x1b[1D\x1b[K\x1b[1;7mr\x1b[0m\r\n\x1b[6nz"_ba;
    // This row puts 0x85 and 0x9B (not controls here) and the private mode ESC[?25l next to cuts.
    QTest::newRow("8-bit bytes between escapes") << "\xe9\x1b[2;2H\x85\x9b"
                                                    "2C\xfc\x1b[?25l\xa0\b\b \b"_ba;
}

// The console arrives in arbitrary chunks: any cut, even inside an escape sequence, must
// end on the same screen as one write.
void TestTerminalView::sameScreenWhenSplitAcrossWrites()
{
    QFETCH(QByteArray, bytes);

    TerminalView whole;
    whole.write(bytes);
    // Every cut from 1 to size-1 gets a fresh view and two writes, so the parser must carry a
    // half-read sequence from one write() to the next.
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        TerminalView split;
        split.write(bytes.left(cut));
        split.write(bytes.mid(cut));
        // QVERIFY2 is used so that a failure names the cut position, which QCOMPARE alone would
        // not report.
        QVERIFY2(screenText(split) == screenText(whole), qPrintable(u"cut at %1"_s.arg(cut)));
        QCOMPARE(split.cursorPosition(), whole.cursorPosition());
    }
    // Writing one byte at a time puts a boundary at every position in a single run.
    TerminalView byteByByte;
    for (const char byte : bytes)
        byteByByte.write(QByteArray(1, byte));
    QCOMPARE(screenText(byteByByte), screenText(whole));
    QCOMPARE(byteByByte.cursorPosition(), whole.cursorPosition());
}

void TestTerminalView::clearScreenEmptiesAndHomes()
{
    TerminalView view;
    view.resize(view.sizeHint());
    // Reverse video is left on and the caret is moved away, so clearScreen must reset the pen and
    // the caret along with the cells.
    view.write("first\r\nsecond\x1b[7m\x1b[6;20Hrev"_ba);
    view.clearScreen();
    QCOMPARE(screenText(view), fullScreen({}));
    QCOMPARE(view.cursorPosition(), QPoint(0, 0));

    // The next session starts in a plain terminal: Latin-1 still maps, reverse is gone.
    view.write("\xe9t\xe9"_ba);
    QCOMPARE(screenText(view), fullScreen({u"été"_s}));
    QCOMPARE(view.cursorPosition(), QPoint(3, 0));
    const QImage image = paintedViewport(view);
    // Cell (1, 0) holds 't'. A white top-left pixel shows the paper is not inverted, so reverse
    // video did not survive clearScreen.
    QCOMPARE(QColor(image.pixel(view.cellRect(1, 0).topLeft())), QColor(Qt::white));
}

void TestTerminalView::paintsBlackOnWhite_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("disabled, as the window keeps it") << false;
}

void TestTerminalView::paintsBlackOnWhite()
{
    QFETCH(bool, enabled);

    TerminalView view;
    view.resize(view.sizeHint());
    view.setEnabled(enabled);
    // The CR LF takes the caret to row 1, so its underline does not add ink to the cells checked
    // below.
    view.write("X\r\n"_ba);
    const QImage image = paintedViewport(view);

    const QRect text = view.cellRect(0, 0);
    QVERIFY(inkIn(image, text).darkPixels > 0);
    // A darkest grey under 64 separates black text from the greyed text a disabled palette would
    // draw.
    QVERIFY2(inkIn(image, text).darkestGray < 64, "text must be black, not greyed");
    QVERIFY(inkIn(image, view.cellRect(50, 7)).allWhite);
    QVERIFY(inkIn(image, view.cellRect(104, 14)).allWhite);
}

void TestTerminalView::runsStayOnCellBoundaries_data()
{
    QTest::addColumn<QByteArray>("pen");
    QTest::newRow("plain") << QByteArray();
    QTest::newRow("bold") << "\x1b[1m"_ba;
}

// A whole row is one run of equally styled cells; a font advance that is not a whole number of
// pixels would let the far columns drift out of their cells.
void TestTerminalView::runsStayOnCellBoundaries()
{
    QFETCH(QByteArray, pen);

    // The X characters sit at the first, middle and last columns. The blanks around them make the
    // whole row one equally styled run.
    QByteArray line(Columns, ' ');
    for (const int column : {0, 52, 104})
        line[column] = 'X';
    TerminalView view;
    view.resize(view.sizeHint());
    // The 105 characters leave a pending wrap on the last column; the CR LF moves the caret off
    // row 0, so its underline cannot mark any checked cell.
    view.write(pen + line + "\r\n"_ba);
    const QImage image = paintedViewport(view);

    const auto where = [](int column) { return "column "_ba + QByteArray::number(column); };
    for (const int column : {0, 52, 104})
        QVERIFY2(inkIn(image, view.cellRect(column, 0)).darkPixels > 0, where(column).constData());
    // The neighbours of each X must stay white, so a glyph shifted by as little as one cell shows
    // up.
    for (const int column : {1, 51, 53, 103})
        QVERIFY2(inkIn(image, view.cellRect(column, 0)).allWhite, where(column).constData());
    // The strip covers 4 pixels past the last column, clipped to the image in case the viewport
    // ends right at the grid.
    const QRect pastGrid(view.cellRect(104, 0).right() + 1, 0, 4, view.cellRect(0, 0).height());
    QVERIFY(inkIn(image, pastGrid & image.rect()).allWhite);
}

void TestTerminalView::drawsUnderlineCaret_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("visible");
    QTest::newRow("after text") << "ab"_ba << true;
    QTest::newRow("hidden by ESC[?25l") << "ab\x1b[?25l"_ba << false;
    QTest::newRow("shown again by ESC[?25h") << "ab\x1b[?25l\x1b[?25h"_ba << true;
}

void TestTerminalView::drawsUnderlineCaret()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, visible);

    TerminalView view;
    view.resize(view.sizeHint());
    view.write(bytes);
    QCOMPARE(view.cursorPosition(), QPoint(2, 0));
    const QImage image = paintedViewport(view);

    const QRect cell = view.cellRect(2, 0);
    // The underline must cover the cell's whole bottom pixel row. The upper part leaves out the
    // bottom two rows, allowing an underline up to 2 pixels thick.
    const QRect bottomLine(cell.left(), cell.bottom(), cell.width(), 1);
    const QRect upperPart(cell.left(), cell.top(), cell.width(), cell.height() - 2);
    QCOMPARE(inkIn(image, bottomLine).darkPixels == bottomLine.width(), visible);
    QVERIFY(inkIn(image, upperPart).allWhite);
    // The cell after the caret must stay white, so the underline does not spill past its cell.
    QVERIFY(inkIn(image, view.cellRect(3, 0)).allWhite);
}

void TestTerminalView::reverseVideoSwapsInkAndPaper()
{
    TerminalView view;
    view.resize(view.sizeHint());
    // ESC[7m turns reverse on for the X alone and ESC[27m turns it off; the CR LF takes the caret
    // away from row 0.
    view.write("\x1b[7mX\x1b[27m\r\n"_ba);
    const QImage image = paintedViewport(view);

    const QRect cell = view.cellRect(0, 0);
    // A dark corner means the paper is inked; fewer dark pixels than the cell holds means the
    // glyph shows through in white.
    QVERIFY(isDark(image.pixel(cell.topLeft())));
    QVERIFY(inkIn(image, cell).darkPixels < cell.width() * cell.height());
    QVERIFY(inkIn(image, view.cellRect(1, 0)).allWhite);
}

void TestTerminalView::scrollBarsReachTheWholeGrid_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fits");
    const QSize full = TerminalView().sizeHint();
    QTest::newRow("size hint shows the whole grid") << full << true;
    QTest::newRow("main window size 881x225") << QSize(881, 225) << false;
    // Dividing a QSize halves both the width and the height.
    QTest::newRow("narrow and low") << full / 2 << false;
}

void TestTerminalView::scrollBarsReachTheWholeGrid()
{
    QFETCH(QSize, size);
    QFETCH(bool, fits);

    TerminalView view;
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // W goes in the last cell and A at home; the caret then moves to (0, 1), so neither checked
    // cell carries the underline.
    view.write("\x1b[15;105HW\x1b[1;1HA\x1b[2;1H"_ba);

    const QRect visible = view.viewport()->rect();
    // The test relies on cellRect giving viewport coordinates that follow scrolling; the union of
    // the first and last cells spans the whole grid.
    const QRect grid = view.cellRect(0, 0) | view.cellRect(Columns - 1, Rows - 1);
    QCOMPARE(visible.contains(grid), fits);
    // A scroll bar must show exactly when the grid is wider or taller than the viewport.
    QCOMPARE(view.horizontalScrollBar()->isVisible(), grid.width() > visible.width());
    QCOMPARE(view.verticalScrollBar()->isVisible(), grid.height() > visible.height());

    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const QRect last = view.cellRect(Columns - 1, Rows - 1);
    QVERIFY(visible.contains(last));
    // When the grid overflows, scrolling to the maximum must put the last cell on the viewport's
    // right or bottom edge, not short of it and not past it.
    if (!fits)
        QVERIFY(last.right() == visible.right() || last.bottom() == visible.bottom());
    QVERIFY(inkIn(paintedViewport(view), last).darkPixels > 0);

    view.horizontalScrollBar()->setValue(0);
    view.verticalScrollBar()->setValue(0);
    // After scrolling back to 0, cell (0, 0) must sit at the viewport's origin.
    QCOMPARE(view.cellRect(0, 0).topLeft(), QPoint(0, 0));
    QVERIFY(inkIn(paintedViewport(view), view.cellRect(0, 0)).darkPixels > 0);
}

void TestTerminalView::incrementalRepaintMatchesFullRepaint_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("clear");

    // The page ends after " inverse" on row 2 with reverse off, so later edits damage both reverse
    // and plain cells next to the caret.
    const QByteArray page = "one\r\ntwo\r\nthree\x1b[7m inverse\x1b[0m"_ba;
    QTest::newRow("caret moves on") << page << " more"_ba << false;
    QTest::newRow("CR takes the caret home") << page << "\r"_ba << false;
    QTest::newRow("caret jumps far") << page << "\x1b[15;100H"_ba << false;
    QTest::newRow("BS blank BS") << page << "\b \b\b \b"_ba << false;
    QTest::newRow("erase line") << page << "\x1b[2;2H\x1b[K"_ba << false;
    QTest::newRow("erase display") << page << "\x1b[2J"_ba << false;
    QTest::newRow("caret hidden") << page << "\x1b[?25l"_ba << false;
    // "bottom" fills row 14 and "top" fills row 0, and ESC[15;7H parks the caret after "bottom".
    // One CR LF then shifts every row up by one.
    QTest::newRow("scroll by one") << "\x1b[15;1Hbottom\x1b[1;1Htop\x1b[15;7H"_ba
                                   << "\r\n"_ba << false;
    // Twenty CR LFs move more than the 15 rows of the screen.
    QTest::newRow("scroll by many") << page << digits(20) + "\r\n"_ba.repeated(20) << false;
    QTest::newRow("clearScreen") << page << QByteArray() << true;
}

// Only damaged cells are repainted; anything libvterm changed but did not report would stay
// stale in the window while a full grab shows it right.
void TestTerminalView::incrementalRepaintMatchesFullRepaint()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, clear);

    TerminalView view;
    view.resize(view.sizeHint());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.write(before);
    // Processing events lets the first state be painted, so the second write must repaint only
    // what it damaged.
    QCoreApplication::processEvents();
    if (clear)
        view.clearScreen();
    view.write(after);
    QCoreApplication::processEvents();

    // grabWindow captures the whole window, including the frame and scroll bars, so only the
    // viewport's area, mapped into the view's coordinates, is cut out.
    const QRect area(view.viewport()->mapTo(&view, QPoint(0, 0)), view.viewport()->size());
    const QPixmap window = view.screen()->grabWindow(view.winId());
    const QImage shown = window.copy(area).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), area.size());
    // The screen shows the accumulated partial repaints, while paintedViewport repaints
    // everything. Any pixel of difference is a cell that changed but was not repainted.
    QVERIFY(shown == paintedViewport(view));
}

QTEST_MAIN(TestTerminalView)
#include "tst_terminalview.moc"
