// SPDX-License-Identifier: MIT
// The console capture: what it keeps of received bytes, how added lines land, and the two ways
// of reading it by lines.
#include "workflow/ConsoleCapture.h"

#include <QTest>

// Each test builds a fresh ConsoleCapture, feeds it bytes through append or addLine, and checks
// one reading: text() for the kept bytes, lines() for the CR LF split, or showsOnOneLine for a
// prompt search.
class TestConsoleCapture : public QObject
{
    Q_OBJECT
private slots:
    void appendKeepsEveryByteButZeros_data();
    void appendKeepsEveryByteButZeros();
    void chunksJoinSeamlessly();
    void addLine_data();
    void addLine();
    void linesDivideAtCrLfOnly_data();
    void linesDivideAtCrLfOnly();
    void showsOnOneLine_data();
    void showsOnOneLine();
};

// The rows show that append upper-cases only the ASCII letters a to z, keeps control bytes and
// bytes above 127 as they are, and drops every zero byte.
void TestConsoleCapture::appendKeepsEveryByteButZeros_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("captured");
    QTest::newRow("letters") << QByteArray("please choose") << QByteArray("PLEASE CHOOSE");
    // The neighbours of a and z in ASCII, and letters above 127, are not letters to upper-case.
    QTest::newRow("edges of a-z") << QByteArray("`az{") << QByteArray("`AZ{");
    QTest::newRow("above 127") << QByteArray("abc\xe9\xff\x80") << QByteArray("ABC\xe9\xff\x80");
    QTest::newRow("controls") << QByteArray("a\r\n\x1b[2Jb\x08") << QByteArray("A\r\n\x1b[2JB\x08");
    // The explicit length 5 keeps the zero byte in the chunk; built from the literal alone, the
    // array would stop at "ab" and the zero would never reach append.
    QTest::newRow("zero byte keeps the rest") << QByteArray("ab\0cd", 5) << QByteArray("ABCD");
    // A chunk made only of zeros leaves the capture empty, with no placeholder for what was
    // dropped.
    QTest::newRow("only zeros") << QByteArray("\0\0", 2) << QByteArray();
}

void TestConsoleCapture::appendKeepsEveryByteButZeros()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QByteArray, captured);
    ConsoleCapture capture;
    capture.append(chunk);
    QCOMPARE(capture.text(), captured);
}

// A word split over appends joins into one line; the chunk lengths 9 and 7 are given so the zero
// byte inside "ice\0 IP" is really sent and then dropped.
void TestConsoleCapture::chunksJoinSeamlessly()
{
    ConsoleCapture capture;
    capture.append(QByteArray("Input dev", 9));
    capture.append(QByteArray("ice\0 IP", 7));
    capture.append("\r\nnext");
    QCOMPARE(capture.text(), QByteArray("INPUT DEVICE IP\r\nNEXT"));
    // The mixed-case prompt is found in the upper-cased text, so the search does not depend on
    // case.
    QVERIFY(capture.showsOnOneLine("Input device IP"));
}

void TestConsoleCapture::addLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    // An empty capture or one ending in CR LF gets the line followed by CR LF; any other ending
    // gets CR LF before the line and none after it.
    QTest::newRow("empty") << QByteArray() << QByteArray("Updating [3]\r\n");
    QTest::newRow("no final break") << QByteArray("ABC") << QByteArray("ABC\r\nUpdating [3]");
    QTest::newRow("final CR LF") << QByteArray("ABC\r\n") << QByteArray("ABC\r\nUpdating [3]\r\n");
    // A lone LF or CR is no line end of the text control: the line still gets its CR LF.
    QTest::newRow("final LF") << QByteArray("ABC\n") << QByteArray("ABC\n\r\nUpdating [3]");
    QTest::newRow("final CR") << QByteArray("ABC\r") << QByteArray("ABC\r\r\nUpdating [3]");
}

void TestConsoleCapture::addLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    ConsoleCapture capture;
    capture.append(before);
    capture.addLine("Updating [3]"); // added lines keep their case
    QCOMPARE(capture.text(), after);
}

// lines() splits only at the pair CR LF. A final CR LF adds no empty line, while CR LF pairs at
// the start each give an empty line.
void TestConsoleCapture::linesDivideAtCrLfOnly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("one, no end") << QByteArray("A") << QList<QByteArray>{"A"};
    QTest::newRow("final CR LF opens no line") << QByteArray("A\r\nB\r\n") << QList<QByteArray>{"A", "B"};
    QTest::newRow("lone CR and LF stay inside") << QByteArray("A\rB\nC\r\nD") << QList<QByteArray>{"A\rB\nC", "D"};
    // The LF that AppendLF adds after CR LF lands at the start of the next line, here giving
    // "\nB".
    QTest::newRow("CR LF LF") << QByteArray("A\r\n\nB") << QList<QByteArray>{"A", "\nB"};
    QTest::newRow("empty lines") << QByteArray("\r\n\r\nX") << QList<QByteArray>{"", "", "X"};
}

void TestConsoleCapture::linesDivideAtCrLfOnly()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, lines);
    ConsoleCapture capture;
    capture.append(text);
    QCOMPARE(capture.lines(), lines);
}

// Unlike lines(), the search treats a lone CR or LF as a break too. A prompt that contains a break
// therefore never matches, and a misspelt capture matches nothing, since the bytes must agree
// apart from case.
void TestConsoleCapture::showsOnOneLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("prompt");
    QTest::addColumn<bool>("shown");
    QTest::newRow("inside a line") << QByteArray("xx Are you sure? (y/n)") << QByteArray("Are you sure?") << true;
    QTest::newRow("lower-case loader") << QByteArray("are you sure?") << QByteArray("Are you sure?") << true;
    QTest::newRow("split by CR LF") << QByteArray("Are you\r\nsure?") << QByteArray("Are you sure?") << false;
    QTest::newRow("split by LF") << QByteArray("Are you\n sure?") << QByteArray("Are you sure?") << false;
    QTest::newRow("split by CR") << QByteArray("Are you\r sure?") << QByteArray("Are you sure?") << false;
    QTest::newRow("on a later line") << QByteArray("noise\r\n\nERR CHOOSE\r\n") << QByteArray("ERR CHOOSE") << true;
    QTest::newRow("empty capture") << QByteArray() << QByteArray("Starting kernel") << false;
    // Because no line ever holds CR LF, a prompt with CR LF is not found even when the capture has
    // the same bytes.
    QTest::newRow("prompt with a break") << QByteArray("A\r\nB") << QByteArray("A\r\nB") << false;
    QTest::newRow("exact bytes") << QByteArray("BYTES TRANSFERED") << QByteArray("Bytes transferred") << false;
}

void TestConsoleCapture::showsOnOneLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, prompt);
    QFETCH(bool, shown);
    ConsoleCapture capture;
    capture.append(text);
    QCOMPARE(capture.showsOnOneLine(prompt), shown);
}

QTEST_GUILESS_MAIN(TestConsoleCapture)
#include "tst_consolecapture.moc"
