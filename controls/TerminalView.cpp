// SPDX-License-Identifier: MIT
// TerminalView: libvterm keeps the screen; this widget feeds it, collects the damage it reports
// and draws the cell grid black on white in runs of equally styled cells.
#include "controls/TerminalView.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringView>
#include <QtMath>

#include <vterm.h>

namespace {

constexpr int ScreenColumns = 105;
constexpr int ScreenRows = 15;
constexpr int FontPixelSize = 13;
constexpr int CaretThickness = 2;

// libvterm in UTF-8 mode gives U+0080..U+009F a width of -1, which moves the cursor backwards,
// so those bytes travel through a private-use stand-in that occupies one cell like any other.
constexpr char32_t C1StandIn = 0xE000;
constexpr char32_t Replacement = 0xFFFD;

bool isC1StandIn(char32_t ch)
{
    return ch >= C1StandIn + 0x80 && ch <= C1StandIn + 0x9F;
}

// The module speaks Latin-1; each byte becomes the UTF-8 of its code point so that libvterm's
// UTF-8 decoder neither swallows it as a broken sequence nor treats 0x80-0x9F as C1 controls.
void appendAsUtf8(QByteArray &out, unsigned char byte)
{
    const bool c1 = byte >= 0x80 && byte <= 0x9F;
    const char32_t ch = c1 ? C1StandIn + byte : static_cast<char32_t>(byte);
    if (ch < 0x80) {
        out.append(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.append(static_cast<char>(0xC0 | (ch >> 6)));
        out.append(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.append(static_cast<char>(0xE0 | (ch >> 12)));
        out.append(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

void appendCodePoint(QString &text, char32_t ch)
{
    if (QChar::requiresSurrogates(ch)) {
        text.append(QChar(QChar::highSurrogate(ch)));
        text.append(QChar(QChar::lowSurrogate(ch)));
    } else {
        text.append(QChar(static_cast<char16_t>(ch)));
    }
}

// Glyphs from a fallback font may have another advance, so they are drawn one per cell.
bool fitsRun(const QFontMetrics &metrics, char32_t ch)
{
    return ch < 0x80 || (!isC1StandIn(ch) && metrics.inFontUcs4(ch));
}

// A fixed-pitch font rarely has a whole-pixel advance (Liberation Mono at 13 px: 7.8 px); spacing
// each glyph out to the integer cell width keeps long runs on the cell boundaries.
QFont fittedToCell(QFont font, int cellWidth)
{
    const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('M'));
    font.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth - advance);
    return font;
}

} // namespace

struct TerminalView::Cell
{
    char32_t ch = U' ';
    bool bold = false;
    bool underline = false;
    bool reverse = false;

    bool sameStyle(const Cell &other) const
    {
        return bold == other.bold && underline == other.underline && reverse == other.reverse;
    }
};

struct TerminalView::Callbacks
{
    static TerminalView *view(void *user) { return static_cast<TerminalView *>(user); }

    static int damage(VTermRect rect, void *user)
    {
        view(user)->addDamage(rect.start_row, rect.start_col, rect.end_row, rect.end_col);
        return 1;
    }
    // Repainting both areas from the screen is cheap at this size and needs no blit bookkeeping.
    static int moveRect(VTermRect dest, VTermRect src, void *user)
    {
        damage(dest, user);
        damage(src, user);
        return 1;
    }
    // write() repaints the caret's old and new cells itself; only visibility is needed here.
    static int moveCursor(VTermPos, VTermPos, int visible, void *user)
    {
        view(user)->m_caretVisible = visible != 0;
        return 1;
    }
    static int setTermProp(VTermProp prop, VTermValue *value, void *user)
    {
        if (prop == VTERM_PROP_CURSORVISIBLE)
            view(user)->m_caretVisible = value->boolean != 0;
        return 1;
    }
    // Answers to queries such as DSR would go to the module; this view never talks back.
    static void discardOutput(const char *, size_t, void *) {}

    static constexpr VTermScreenCallbacks table = {
        .damage = &damage,
        .moverect = &moveRect,
        .movecursor = &moveCursor,
        .settermprop = &setTermProp,
        .bell = nullptr,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
};

TerminalView::TerminalView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setUpFont();

    m_vt = vterm_new(ScreenRows, ScreenColumns);
    Q_CHECK_PTR(m_vt);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, &Callbacks::discardOutput, nullptr);
    m_screen = vterm_obtain_screen(m_vt);
    vterm_screen_set_callbacks(m_screen, &Callbacks::table, this);
    // Scrolls then arrive as one moverect and the rest as one rectangle per flush.
    vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(m_screen, 1);
    m_damage = {};
    updateScrollBars();
}

TerminalView::~TerminalView()
{
    vterm_free(m_vt);
}

void TerminalView::setUpFont()
{
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(FontPixelSize);
    font.setKerning(false);
    QFont bold = font;
    bold.setBold(true);

    const QFontMetricsF metrics(font);
    m_cellWidth = qMax(1, qCeil(metrics.horizontalAdvance(QLatin1Char('M')) - 0.01));
    m_cellHeight = qMax(1, qCeil(metrics.height()));
    m_ascent = qRound(metrics.ascent());
    m_font = fittedToCell(font, m_cellWidth);
    m_boldFont = fittedToCell(bold, m_cellWidth);
}

void TerminalView::write(const QByteArray &bytes)
{
    QByteArray utf8;
    utf8.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        if (byte != '\0')
            appendAsUtf8(utf8, static_cast<unsigned char>(byte));
    }
    const QPoint caretBefore = cursorPosition();
    vterm_input_write(m_vt, utf8.constData(), static_cast<size_t>(utf8.size()));
    vterm_screen_flush_damage(m_screen);

    const QPoint caretAfter = cursorPosition();
    updateCellArea(QRect(caretBefore, QSize(1, 1)));
    if (caretAfter != caretBefore)
        updateCellArea(QRect(caretAfter, QSize(1, 1)));
    updateCellArea(m_damage);
    m_damage = {};
}

void TerminalView::clearScreen()
{
    // A hard reset also drops the pen and modes a previous session may have left behind.
    vterm_screen_reset(m_screen, 1);
    m_damage = {};
    m_caretVisible = true;
    viewport()->update();
}

int TerminalView::columns() const
{
    return ScreenColumns;
}

int TerminalView::rows() const
{
    return ScreenRows;
}

QString TerminalView::rowText(int row) const
{
    if (row < 0 || row >= ScreenRows)
        return {};
    QString text;
    text.reserve(ScreenColumns);
    for (int column = 0; column < ScreenColumns; ++column) {
        const char32_t ch = cellAt(row, column).ch;
        appendCodePoint(text, isC1StandIn(ch) ? ch - C1StandIn : ch);
    }
    return text;
}

QPoint TerminalView::cursorPosition() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
    return {pos.col, pos.row};
}

QRect TerminalView::cellRect(int column, int row) const
{
    return {column * m_cellWidth - horizontalScrollBar()->value(), row * m_cellHeight - verticalScrollBar()->value(),
            m_cellWidth, m_cellHeight};
}

QSize TerminalView::sizeHint() const
{
    const int frame = 2 * frameWidth();
    return gridSize() + QSize(frame, frame);
}

QSize TerminalView::viewportSizeHint() const
{
    return gridSize();
}

QSize TerminalView::gridSize() const
{
    return {ScreenColumns * m_cellWidth, ScreenRows * m_cellHeight};
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void TerminalView::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
}

void TerminalView::updateScrollBars()
{
    const QSize grid = gridSize();
    // Bars shown for an earlier, smaller size shrink the viewport and would keep themselves
    // needed; if the grid fits the area without bars, size the ranges for that area.
    QSize visible = viewport()->size();
    const QSize withoutBars = maximumViewportSize();
    if (grid.width() <= withoutBars.width() && grid.height() <= withoutBars.height())
        visible = withoutBars;
    horizontalScrollBar()->setRange(0, qMax(0, grid.width() - visible.width()));
    horizontalScrollBar()->setPageStep(visible.width());
    horizontalScrollBar()->setSingleStep(m_cellWidth);
    verticalScrollBar()->setRange(0, qMax(0, grid.height() - visible.height()));
    verticalScrollBar()->setPageStep(visible.height());
    verticalScrollBar()->setSingleStep(m_cellHeight);
}

void TerminalView::addDamage(int firstRow, int firstColumn, int endRow, int endColumn)
{
    m_damage |= QRect(QPoint(firstColumn, firstRow), QPoint(endColumn - 1, endRow - 1));
}

void TerminalView::updateCellArea(const QRect &cells)
{
    if (cells.isEmpty())
        return;
    viewport()->update(cellRect(cells.left(), cells.top()) | cellRect(cells.right(), cells.bottom()));
}

TerminalView::Cell TerminalView::cellAt(int row, int column) const
{
    VTermScreenCell cell;
    Cell result;
    if (!vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell))
        return result;
    if (cell.chars[0] != 0)
        result.ch = cell.chars[0];
    result.bold = cell.attrs.bold;
    result.underline = cell.attrs.underline != VTERM_UNDERLINE_OFF;
    result.reverse = cell.attrs.reverse;
    return result;
}

void TerminalView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    // Explicit colours rather than the palette: the window disables this view, and it must
    // still read black on white.
    painter.fillRect(event->rect(), Qt::white);

    const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect area = event->rect().translated(offset) & QRect(QPoint(0, 0), gridSize());
    if (area.isEmpty())
        return;
    const int firstColumn = area.left() / m_cellWidth;
    const int endColumn = area.right() / m_cellWidth + 1;
    const int endRow = area.bottom() / m_cellHeight + 1;
    for (int row = area.top() / m_cellHeight; row < endRow; ++row)
        paintRow(painter, row, firstColumn, endColumn);
    paintCaret(painter);
}

void TerminalView::paintRow(QPainter &painter, int row, int firstColumn, int endColumn) const
{
    const QFontMetrics metrics(m_font);
    int column = firstColumn;
    while (column < endColumn) {
        const Cell first = cellAt(row, column);
        const bool alone = !fitsRun(metrics, first.ch);
        QString text;
        appendCodePoint(text, isC1StandIn(first.ch) ? Replacement : first.ch);
        int end = column + 1;
        for (; !alone && end < endColumn; ++end) {
            const Cell next = cellAt(row, end);
            if (!next.sameStyle(first) || !fitsRun(metrics, next.ch))
                break;
            appendCodePoint(text, next.ch);
        }
        paintRun(painter, cellRect(column, row) | cellRect(end - 1, row), first, text, alone);
        column = end;
    }
}

void TerminalView::paintRun(QPainter &painter, const QRect &rect, const Cell &style, const QString &text,
                            bool alone) const
{
    const QColor ink = style.reverse ? Qt::white : Qt::black;
    if (style.reverse)
        painter.fillRect(rect, Qt::black);
    painter.setPen(ink);
    painter.setFont(style.bold ? m_boldFont : m_font);
    if (alone)
        painter.drawText(rect, Qt::AlignCenter, text);
    else if (!QStringView(text).trimmed().isEmpty())
        painter.drawText(QPoint(rect.left(), rect.top() + m_ascent), text);
    if (style.underline)
        painter.fillRect(QRect(rect.left(), rect.top() + m_ascent + 1, rect.width(), 1), ink);
}

void TerminalView::paintCaret(QPainter &painter) const
{
    if (!m_caretVisible)
        return;
    const QPoint caret = cursorPosition();
    const QRect cell = cellRect(caret.x(), caret.y());
    const QColor ink = cellAt(caret.y(), caret.x()).reverse ? Qt::white : Qt::black;
    painter.fillRect(QRect(cell.left(), cell.bottom() - CaretThickness + 1, cell.width(), CaretThickness), ink);
}
