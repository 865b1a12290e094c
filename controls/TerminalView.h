// SPDX-License-Identifier: MIT
// TerminalView: read-only VT100/ANSI view of the module's serial console, drawn from a libvterm
// screen. It only displays the bytes it is given; the console channel decides what they are.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// libvterm stays out of this header; only its opaque handles are named.
struct VTerm;
struct VTermScreen;

class TerminalView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TerminalView(QWidget *parent = nullptr);
    ~TerminalView() override;

    TerminalView(const TerminalView &) = delete;
    TerminalView &operator=(const TerminalView &) = delete;

    // Feeds console bytes: escape sequences are interpreted, bytes above 127 show as their
    // Latin-1 characters, zero bytes are ignored.
    void write(const QByteArray &bytes);
    // Empties the screen and puts the caret home.
    void clearScreen();

    int columns() const;
    int rows() const;
    // The characters of one screen row (trailing blanks kept), for tests and accessibility.
    // Bytes 0x80-0x9F come back as U+0080-U+009F, although they are drawn as U+FFFD.
    QString rowText(int row) const;
    QPoint cursorPosition() const;
    // Where a cell is drawn, in viewport coordinates with the current scroll offset applied.
    QRect cellRect(int column, int row) const;

    QSize sizeHint() const override;

protected:
    QSize viewportSizeHint() const override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Callbacks;
    struct Cell;

    void setUpFont();
    void updateScrollBars();
    void addDamage(int firstRow, int firstColumn, int endRow, int endColumn);
    void updateCellArea(const QRect &cells);
    Cell cellAt(int row, int column) const;
    void paintRow(QPainter &painter, int row, int firstColumn, int endColumn) const;
    void paintRun(QPainter &painter, const QRect &rect, const Cell &style, const QString &text, bool alone) const;
    void paintCaret(QPainter &painter) const;
    QSize gridSize() const;

    VTerm *m_vt = nullptr;
    VTermScreen *m_screen = nullptr;
    QFont m_font;
    QFont m_boldFont;
    int m_cellWidth = 8;
    int m_cellHeight = 15;
    int m_ascent = 11;
    bool m_caretVisible = true;
    // Cells libvterm reported changed during the current write(), in cell coordinates.
    QRect m_damage;
};
