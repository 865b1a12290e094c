// SPDX-License-Identifier: MIT
// The main window: its layout, the port list and opening over real pseudo-terminals, the
// terminal buttons, the file chooser, the scaler service pages, and the log written at close.
#include "app/TForm1.h"
#include "base/ManualClock.h"
#include "controls/ArGauge.h"
#include "controls/TerminalView.h"
#include "platform/SerialPort.h"
#include "support/FakeBenchAccess.h"
#include "support/FakeIcmpEcho.h"
#include "support/FakeLocalIdentity.h"
#include "support/FakeMessageBoxes.h"
#include "support/FakeSerialPortList.h"
#include "tftp/TftpServer.h"
#include "tools/pty/Pty.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/ModuleRecord.h"
#include "workflow/RunFlag.h"
#include "workflow/RunRecorder.h"
#include "workflow/UpdateLog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>

// Windows has no pseudo-terminal to play the module on, and QSerialPort under wine reads nothing
// from a COM port mapped to one: there the tests of a port that talks are left to Linux.
#ifdef Q_OS_WIN
#define NEEDS_PTY() QSKIP("needs a pseudo-terminal as the serial port")
#else
// Elsewhere the macro expands to nothing, so every pseudo-terminal test runs.
#define NEEDS_PTY()
#endif

namespace {

// These are the exact colours the window gives label text for neutral, good and failed outcomes,
// and the tests compare them by value with a label's palette.
const QColor clBlack(0, 0, 0);
const QColor clGreen(0, 128, 0);
const QColor clRed(255, 0, 0);

// A window with a port list and message boxes the test controls, and a program directory
// of its own.
struct Fixture
{
    // Declared first, so it is destroyed after every other member, including the window whose
    // program directory lies inside it.
    QTemporaryDir dir;
    std::shared_ptr<FakeSerialPortList::State> ports = std::make_shared<FakeSerialPortList::State>();
    FakeMessageBoxes *boxes = nullptr;
    std::shared_ptr<FakeLocalIdentity::State> identity = std::make_shared<FakeLocalIdentity::State>();
    // Declared before form, so the echo fake that holds a reference to it never outlives it.
    ManualClock echoClock; // no probe runs here
    std::unique_ptr<TForm1> form;

    // It reaches the window only when benchCheck is set. Otherwise the fixture hands in no access
    // seam.
    std::shared_ptr<FakeBenchAccess::State> access = std::make_shared<FakeBenchAccess::State>();

    // With `benchCheck`, a failed Start runs the bench check and its box names the fix.
    explicit Fixture(const QString &recordsPath = {}, bool benchCheck = false)
    {
        // The raw pointer is taken before ownership moves into the seams and then into the window,
        // and it stays valid while form lives.
        auto fakeBoxes = std::make_unique<FakeMessageBoxes>();
        boxes = fakeBoxes.get();
        // The fallback for the log lives in the test's own directory too.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        TForm1::Seams seams;
        // Each fake shares its state object with the fixture, so a test can change what the window
        // reads after it is built.
        seams.ports = std::make_unique<FakeSerialPortList>(ports);
        seams.boxes = std::move(fakeBoxes);
        // The echo fake runs on a manual clock that no test here advances.
        seams.echo = std::make_unique<FakeIcmpEcho>(echoClock);
        seams.identity = std::make_unique<FakeLocalIdentity>(identity);
        // This is the window's program directory, where the log lands as bin/UpdateLog.txt.
        seams.programDir = dir.filePath(QStringLiteral("bin"));
        // An empty path keeps the window's default place for the records.
        // recordsThatCannotBeWrittenStopStart passes a path under a plain file instead.
        seams.recordsPath = recordsPath;
        if (benchCheck)
            seams.access = std::make_unique<FakeBenchAccess>(access);
        // Built after XDG_DATA_HOME is set, so the window takes the test's data directory as its
        // fallback.
        form = std::make_unique<TForm1>(std::move(seams));
        // The directory is made after construction, so a close can write the log there.
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    }

    // Looks a widget up by object name. A name that is not found aborts the whole run through
    // qFatal, so callers never receive null.
    template<typename W>
    W *get(const char *name) const
    {
        W *widget = form->findChild<W *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    QLabel *label(const char *name) const { return get<QLabel>(name); }
    QComboBox *list() const { return get<QComboBox>("cbCOMList"); }
    // Returns the entries in display order, for comparing with the names the fake list gave.
    QStringList entries() const
    {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i)
            names.append(list()->itemText(i));
        return names;
    }
    QString logPath() const { return dir.filePath(QStringLiteral("bin/UpdateLog.txt")); }
};

// The colour a label's text is drawn in, as set through the WindowText role of its palette.
QColor fontColour(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

// A file that cannot be opened reads as a marker text. No expected content equals it, and it shows
// up in a failure message.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Qt Test runs each private slot as a test. A slot named X_data fills a table, and X then runs
// once for every row.
class TestForm : public QObject
{
    Q_OBJECT
private slots:
    void layoutOfTheMainPanel_data();
    void layoutOfTheMainPanel();
    void windowFrameAndFont();
    void statusLineReadsAsAPlainCaption();
    void contentScrollsToTheTerminalAndThePages();
    void scalerPagesHaveNoTabs();
    void scalerPagesHoldTheirControls_data();
    void scalerPagesHoldTheirControls();
    void versionsClickAsksThePortAndShowsEachInput();
    void terminalButtonsSwitchTheHeight();
    void runStateSwitchesTheControls();
    void emptyListReportsOpenError();
    void firstShowOpensTheFirstPortAndShowsItsText();
    void refreshInAnotherOrderLeavesThePortOpen();
    void pickingAnEntryReopensIt();
    void comStatusShowsItsWholeText_data();
    void comStatusShowsItsWholeText();
    void comStatusTooltipSaysWhyAndWhatToDo();
    void portThatVanishesAndComesBack();
    void ticksAdvanceOnlyWhenTheListIsRead();
    void fileChooserPutsTheCaretAtTheEnd();
    void cancelledChooserChangesNothing_data();
    void cancelledChooserChangesNothing();
    void startRefusesABadFirmwarePath_data();
    void startRefusesABadFirmwarePath();
    void aBlankInFrontNamesAnotherFile();
    void closeStopsTheRunAndWritesTheLog();
    void viewStaysWhereItWasOnStartAndStop();
    void failedStartNamesTheFix();
    void countersSitBesideTheButtons();
    void recordsThatCannotBeWrittenStopStart();
    void failedLogKeepsTheWindowOpenAndRetries();
};

// Each row names a widget and the place, size and text it has at start. lblStatus is a gauge, so
// its text is checked as the caption.
void TestForm::layoutOfTheMainPanel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QSize>("size"); // an empty size: only the place is fixed
    QTest::addColumn<QString>("text");
    // QSize(169, -1) fixes only the width and leaves the height to the style.
    QTest::newRow("cbCOMList") << "cbCOMList" << QPoint(16, 40) << QSize(169, -1) << "";
    QTest::newRow("lblCOMStatus") << "lblCOMStatus" << QPoint(64, 72) << QSize() << "NA";
    QTest::newRow("lblIP") << "lblIP" << QPoint(224, 49) << QSize() << "0.0.0.0";
    QTest::newRow("lblModuleIP") << "lblModuleIP" << QPoint(408, 49) << QSize() << "0.0.0.0";
    QTest::newRow("lblFW") << "lblFW" << QPoint(16, 112) << QSize() << "Firmware File";
    QTest::newRow("edtFW") << "edtFW" << QPoint(16, 136) << QSize(777, -1) << "";
    QTest::newRow("bbOpenFW") << "bbOpenFW" << QPoint(808, 136) << QSize(89, 28) << "Open...";
    QTest::newRow("btnStart") << "btnStart" << QPoint(16, 220) << QSize(169, 28) << "Start";
    QTest::newRow("btnStop") << "btnStop" << QPoint(200, 220) << QSize(169, 28) << "Stop";
    QTest::newRow("lblStatus") << "lblStatus" << QPoint(64, 279) << QSize(649, 24) << "-";
    // sbDown and sbUp share one place, and windowFrameAndFont shows that only one of them is
    // visible at a time.
    QTest::newRow("sbDown") << "sbDown" << QPoint(872, 288) << QSize(23, 22) << "";
    QTest::newRow("sbUp") << "sbUp" << QPoint(872, 288) << QSize(23, 22) << "";
    QTest::newRow("Panel1") << "Panel1" << QPoint(0, 0) << QSize(897, 313) << "";
    QTest::newRow("ct") << "ct" << QPoint(16, 320) << QSize(881, 225) << "";
    // The page control lies beyond the 897 by 313 panel and can only be reached by scrolling.
    QTest::newRow("PageControl1") << "PageControl1" << QPoint(880, 592) << QSize(1057, 433) << "";
    // The rows for the rules have names of their own, while the second column holds the object
    // name that is looked up.
    QTest::newRow("rule 1") << "bevelPort" << QPoint(16, 96) << QSize(881, -1) << "";
    QTest::newRow("rule 2") << "bevelFile" << QPoint(16, 176) << QSize(881, -1) << "";
    QTest::newRow("rule 3") << "bevelUpdate" << QPoint(16, 264) << QSize(881, -1) << "";
    // A width of -1 leaves the vertical rule's width free and checks only its height of 73.
    QTest::newRow("vertical rule") << "bevelGroups" << QPoint(200, 16) << QSize(-1, 73) << "";
}

void TestForm::layoutOfTheMainPanel()
{
    QFETCH(QString, name);
    QFETCH(QPoint, place);
    QFETCH(QSize, size);
    QFETCH(QString, text);
    // Each row builds a fresh window, so no row sees changes made by another.
    Fixture f;
    const QWidget *widget = f.form->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->pos(), place);
    // A negative part of the size means that dimension goes unchecked.
    if (size.width() >= 0)
        QCOMPARE(widget->width(), size.width());
    if (size.height() >= 0)
        QCOMPARE(widget->height(), size.height());
    // Text is checked only for labels, push buttons and gauges. The other kinds carry an empty
    // text in their rows.
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        QCOMPARE(label->text(), text);
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    if (const auto *gauge = qobject_cast<const TArGauge *>(widget))
        QCOMPARE(gauge->Caption(), text);
}

void TestForm::windowFrameAndFont()
{
    // This test runs before show and checks the title, the fixed size, the frame buttons, the font
    // and the controls' start state.
    Fixture f;
    QCOMPARE(f.form->windowTitle(), QStringLiteral("TCP/IP module firmware update v2.21"));
    QCOMPARE(f.form->size(), QSize(914, 313));
    // Equal minimum and maximum sizes hold the window at one size.
    QCOMPARE(f.form->minimumSize(), f.form->maximumSize()); // not resizable
    QVERIFY(!(f.form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(f.form->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(f.form->font().pixelSize(), 16);
    QCOMPARE(f.form->font().family(), QStringLiteral("Times New Roman"));
    // The window's background takes the button face colour.
    QCOMPARE(f.form->palette().color(QPalette::Window), f.form->palette().color(QPalette::Button));
    QVERIFY(f.get<QPushButton>("btnStart")->isEnabled());
    QVERIFY(!f.get<QPushButton>("btnStop")->isEnabled());
    QVERIFY(!f.get<QWidget>("ct")->isEnabled()); // the operator cannot type to the module
    // isVisibleTo the form checks visibility without showing the window.
    QVERIFY(f.get<QToolButton>("sbDown")->isVisibleTo(f.form.get()));
    QVERIFY(!f.get<QToolButton>("sbUp")->isVisibleTo(f.form.get()));
}

void TestForm::statusLineReadsAsAPlainCaption()
{
    Fixture f;
    auto *status = f.get<TArGauge>("lblStatus");
    QCOMPARE(status->Caption(), QStringLiteral("-"));
    QCOMPARE(status->TxtAlign(), TArGauge::TARTXTALIGN::ttaLEFT);
    QCOMPARE(status->ShowPercent(), false);
    QVERIFY(status->BackColor() == GaugeColour::clBtnFace);
    QVERIFY(status->BorderColor() == GaugeColour::clBtnFace);
    QVERIFY(status->Frame3DTopColor() == GaugeColour::cl3DDkShadow);
    QVERIFY(status->Frame3DBottomColor() == GaugeColour::clWhite);
    // Everything else as the gauge starts.
    QCOMPARE(status->OutLine(), TArGauge::TAROUTLINE::olFLAT);
    QCOMPARE(status->ShowText(), true);
    QCOMPARE(status->Progress(), 0);
    // The gauge takes the window's font.
    QCOMPARE(status->font(), f.form->font());

    // On screen: the window's button face all over, but for the caption at the left.
    status->setCaption(QStringLiteral("Waiting for the boot menu"));
    // Grabbing renders the gauge offscreen. Every pixel that differs from the button face grows
    // the ink rectangle by that pixel.
    const QImage image = status->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb face = f.form->palette().color(QPalette::Button).rgb();
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != face)
                ink |= QRect(x, y, 1, 1);
    QVERIFY(!ink.isEmpty());
    // Ink that starts 1 to 4 pixels in puts the caption at the left, just inside the frame. Ink
    // that ends before 300 of the 649 pixels shows the caption is not centred.
    QVERIFY2(ink.left() >= 1 && ink.left() <= 4, qPrintable(QString::number(ink.left())));
    QVERIFY2(ink.right() < 300, qPrintable(QString::number(ink.right())));
    // The caption keeps clear of the top row and of the last row of the 24-pixel height.
    QVERIFY(ink.top() >= 1 && ink.bottom() <= 22);

    // Its refusals go to the window's boxes.
    status->setProgress(-1);
    // A negative progress is refused with exactly one error box, and the value stays 0.
    QCOMPARE(f.boxes->shown.size(), 1);
    QCOMPARE(f.boxes->shown[0].kind, FakeMessageBoxes::Kind::Error);
    QCOMPARE(f.boxes->shown[0].text, QStringLiteral("Value must be greater than 0."));
    QCOMPARE(status->Progress(), 0);
}

void TestForm::contentScrollsToTheTerminalAndThePages()
{
    // The window is shown so the scroll area lays out its content and its bars get ranges.
    Fixture f;
    f.form->show();
    auto *area = f.get<QScrollArea>("scrollArea");
    // The page control's far corner is the reach of the content.
    QCOMPARE(area->widget()->size(), QSize(880 + 1057, 592 + 433));
    // Both bars have a range, because the 914 by 313 window shows only part of the 1937 by 1025
    // pixels of content.
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    QVERIFY(area->horizontalScrollBar()->maximum() > 0);
    // Bringing the page control into view moves the view down.
    area->ensureWidgetVisible(f.get<QWidget>("PageControl1"));
    QVERIFY(area->verticalScrollBar()->value() > 0);
}

void TestForm::scalerPagesHaveNoTabs()
{
    Fixture f;
    auto *pages = f.get<QTabWidget>("PageControl1");
    // The pages' object names and captions, in tab order.
    const QStringList names{"tsCOMPort", "tsVGAADCAdjust", "tsResetSC", "tsGetFWVer", "tsUpdateSCFW"};
    const QStringList captions{"Update", "VGA ADC Adjust", "Reset Scaler settings", "Scaler F/W Version",
                               "Update Scaler F/W"};
    QCOMPARE(pages->count(), names.size());
    for (int i = 0; i < pages->count(); ++i) {
        QCOMPARE(pages->widget(i)->objectName(), names[i]);
        QCOMPARE(pages->tabText(i), captions[i]);
        // Only the first tab is visible, so the operator cannot switch to the scaler pages.
        QCOMPARE(pages->isTabVisible(i), i == 0);
    }
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(f.label("lblName")->text(), QStringLiteral("[]"));
    QCOMPARE(f.label("labelPCName")->text(), QStringLiteral("PC Name:"));
}

void TestForm::scalerPagesHoldTheirControls_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("tag"); // 0: no Tag
    QTest::addColumn<bool>("bold");
    // Adds one row named after the widget. The tag and bold flags default to none and plain.
    const auto row = [](const char *page, const QString &name, const QString &caption, int tag = 0, bool bold = false) {
        QTest::newRow(qPrintable(name)) << QString::fromLatin1(page) << name << caption << tag << bold;
    };
    // Fills %1 with the input number, so at("Label%1", 3) gives Label3.
    const auto at = [](const char *text, int n) { return QString::fromLatin1(text).arg(n); };
    row("tsGetFWVer", "btnGetSCVer", "Get F/W version");
    row("tsResetSC", "btnResetAllSC", "Reset all Inputs scaler settings");
    // Each of the four inputs has a caption label and a status on every page, plus a button whose
    // Tag is the input number on two pages. Captions on the reset page are numbered 5 to 8, so n =
    // 3 gives Label7 there.
    for (int n = 1; n <= 4; ++n) {
        row("tsGetFWVer", at("Label%1", n), at("Input %1 scaler F/W version: ", n));
        row("tsGetFWVer", at("lblSCVerIn%1", n), "Unknown");
        row("tsResetSC", at("Label%1", n + 4), at("Input %1 scaler reset status:", n));
        row("tsResetSC", at("lblSCResetStatus%1", n), "Unknown");
        row("tsVGAADCAdjust", at("btnVGAADCIn%1", n), at("VGA Input %1 ADC adjust", n), n);
        row("tsVGAADCAdjust", at("lblVGAADCAdj%1", n), "Unknown");
        row("tsUpdateSCFW", at("btnUpdateSCFWIn%1", n), at("Update Input %1 scaler F/W", n), n);
        row("tsUpdateSCFW", at("lblUpdateSCFW%1", n), "Unknown");
    }
    // The notes are bold labels without a Tag.
    row("tsResetSC", "Label16", "Note:", 0, true);
    row("tsResetSC", "Label17", "Should cycle power off/on the unit after doing reset.", 0, true);
    row("tsVGAADCAdjust", "Label12", "Note:", 0, true);
    row("tsVGAADCAdjust", "Label13", "Connect VGA signal to corresponding port", 0, true);
    row("tsVGAADCAdjust", "Label14", "before doing ADC adjust.", 0, true);
    row("tsUpdateSCFW", "Label9", "Note:", 0, true);
    row("tsUpdateSCFW", "Label10", "Insert USB disc with F/W file named:", 0, true);
    row("tsUpdateSCFW", "Label11", "[SCALER.bin] to corresponding USB port.", 0, true);
}

void TestForm::scalerPagesHoldTheirControls()
{
    QFETCH(QString, page);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(int, tag);
    QFETCH(bool, bold);
    Fixture f;
    const auto *widget = f.form->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Each control is a direct child of its page widget.
    QCOMPARE(widget->parentWidget()->objectName(), page);
    // The control is visible relative to its page, even though that page sits behind a hidden tab.
    QVERIFY(widget->isVisibleTo(widget->parentWidget()));
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
        QCOMPARE(button->text(), caption);
    } else {
        // A control that is not a button must be a label with black text.
        const auto *label = qobject_cast<const QLabel *>(widget);
        QVERIFY(label);
        QCOMPARE(label->text(), caption);
        QCOMPARE(fontColour(label), clBlack);
    }
    // A control without a Tag must carry no Tag property at all, not a Tag of 0. toInt then gives
    // 0 for it, which is why both comparisons hold.
    QCOMPARE(widget->property("Tag").isValid(), tag != 0);
    QCOMPARE(widget->property("Tag").toInt(), tag);
    QCOMPARE(widget->font().bold(), bold);
    // Only the family is compared with the window's font, because the bold notes differ in weight.
    QCOMPARE(widget->font().family(), f.form->font().family());
}

void TestForm::versionsClickAsksThePortAndShowsEachInput()
{
    NEEDS_PTY();
    // The pseudo-terminal plays the module at the far end of the serial port.
    Pty module;
    Fixture f;
    f.ports->names = {module.portName()};
    // Showing the window opens the single listed port.
    f.form->show();
    QVERIFY(f.form->cpCOM().Connected());
    // An earlier outcome gives way to black "Unknown" while the command runs.
    QLabel *first = f.label("lblSCVerIn1");
    first->setText(QStringLiteral("FAIL"));
    first->setPalette(QPalette(clRed));

    // The click resets every label to black "Unknown" at once, before any reply, and sends one
    // request line.
    f.get<QPushButton>("btnGetSCVer")->click();
    QCOMPARE(first->text(), QStringLiteral("Unknown"));
    QCOMPARE(fontColour(first), clBlack);
    QTRY_COMPARE(module.received(), QByteArray("dg 19 0\r\n"));
    // The reply answers inputs [0] and [1], which map to the first two labels. Inputs 3 and 4 get
    // no line, so they end as red FAIL.
    module.send("[0]Ver:1.2\r\n[1]Ver:3.4\r\n");

    // The window runs on real time: the look comes about a second after the command.
    const QStringList captions{"1.2", "3.4", "FAIL", "FAIL"};
    const QList<QColor> colours{clGreen, clGreen, clRed, clRed};
    for (int n = 1; n <= 4; ++n) {
        const QLabel *label = f.label(qPrintable(QStringLiteral("lblSCVerIn%1").arg(n)));
        // Each label gets up to five seconds, because the outcome waits on the window's real
        // timer.
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), captions[n - 1], 5000);
        QCOMPARE(fontColour(label), colours[n - 1]);
    }
    QCOMPARE(module.received(), QByteArray("dg 19 0\r\n")); // one request, no retry
    // The missing answers show in their labels, not in a box.
    QVERIFY(f.boxes->shown.isEmpty());
    // The pages stay out of reach.
    QCOMPARE(f.get<QTabWidget>("PageControl1")->currentIndex(), 0);
}

void TestForm::terminalButtonsSwitchTheHeight()
{
    Fixture f;
    f.form->show();
    auto *down = f.get<QToolButton>("sbDown");
    auto *up = f.get<QToolButton>("sbUp");
    // The outer height counts caption and border; offscreen there are none, so the window
    // reckons with the 27 pixels of the usual frame.
    const int frame = f.form->frameGeometry().height() > f.form->height()
                          ? f.form->frameGeometry().height() - f.form->height()
                          : 27;
    // Example: offscreen there is no frame, so 27 is used. An outer height of 586 then means a
    // 559-pixel window, and 340 brings it back to the 313 it started at.
    down->click();
    QCOMPARE(f.form->height() + frame, 586);
    QVERIFY(!down->isVisible());
    QVERIFY(up->isVisible());
    up->click();
    QCOMPARE(f.form->height() + frame, 340);
    // Only the height changes.
    QCOMPARE(f.form->width(), 914);
    QVERIFY(down->isVisible());
    QVERIFY(!up->isVisible());
}

void TestForm::runStateSwitchesTheControls()
{
    Fixture f;
    // These controls only work while no run is in progress.
    const QStringList idleOnly{"lblFW", "edtFW", "bbOpenFW", "btnStart", "cbCOMList"};
    // Setting the flag directly switches the controls, with no Start click needed.
    f.form->runFlag().setInProgress(true);
    for (const QString &name : idleOnly)
        QVERIFY2(!f.form->findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
    QVERIFY(f.get<QPushButton>("btnStop")->isEnabled());
    f.label("lblModuleIP")->setText("192.168.1.23");
    // Stop ends the run and puts the module address and the status caption back to their start
    // values.
    f.get<QPushButton>("btnStop")->click();
    for (const QString &name : idleOnly)
        QVERIFY2(f.form->findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
    QVERIFY(!f.form->runFlag().inProgress());
    QCOMPARE(f.label("lblModuleIP")->text(), QStringLiteral("0.0.0.0"));
    QCOMPARE(f.get<TArGauge>("lblStatus")->Caption(), QStringLiteral("-"));
}

void TestForm::emptyListReportsOpenError()
{
    Fixture f;
    // The fake list starts empty, so the first show finds no port.
    f.form->show();
    // With no entry, the open fails with an empty port name, which leaves two spaces between the
    // words.
    QCOMPARE(f.label("lblCOMStatus")->text(), QStringLiteral("Open  error"));
    QCOMPARE(fontColour(f.label("lblCOMStatus")), clRed);
    // The failure shows only in the status, not in a box.
    QVERIFY(f.boxes->shown.isEmpty());
    QVERIFY(!f.form->cpCOM().Connected());
}

void TestForm::firstShowOpensTheFirstPortAndShowsItsText()
{
    NEEDS_PTY();
    Pty first;
    Pty second;
    Fixture f;
    f.ports->names = {first.portName(), second.portName()};
    // The first show fills the list and opens its first entry.
    f.form->show();
    // The list keeps the order the fake gave.
    QCOMPARE(f.entries(), f.ports->names);
    QCOMPARE(f.list()->currentIndex(), 0);
    QVERIFY(f.form->cpCOM().Connected());
    QCOMPARE(f.form->cpCOM().Port(), first.portName());
    QCOMPARE(f.label("lblCOMStatus")->text(), QStringLiteral("OK"));
    QCOMPARE(fontColour(f.label("lblCOMStatus")), clGreen);

    first.send("U-Boot 1.1.4 \xe9\r\n");
    // The capture upper-cases the ASCII letters and keeps byte 0xE9 as it came.
    QTRY_COMPARE(f.form->channel().capture().text(), QByteArray("U-BOOT 1.1.4 \xe9\r\n"));
    // The terminal shows what came, as it came.
    const auto *ct = f.get<TerminalView>("ct");
    // Byte 0xE9 appears as é, and the row goes on past the text with a blank cell.
    QVERIFY(ct->rowText(0).startsWith(QStringLiteral("U-Boot 1.1.4 \u00e9 ")));
    // After CR LF the cursor sits at the start of the second row.
    QCOMPARE(ct->cursorPosition(), QPoint(0, 1));
}

void TestForm::refreshInAnotherOrderLeavesThePortOpen()
{
    NEEDS_PTY();
    Pty a;
    Pty b;
    Fixture f;
    f.ports->names = {a.portName(), b.portName()};
    f.form->show();
    // Picking b and opening it by hand sets up an open port that is not the first entry.
    f.list()->setCurrentIndex(1);
    f.form->OpenSelectedPort();
    QCOMPARE(f.form->cpCOM().Port(), b.portName());

    // The same ports come back in another order, one in upper case. The window treats this as the
    // same list, so the entries stay as they were and b stays open at index 1.
    f.ports->names = {b.portName(), a.portName().toUpper()};
    QVERIFY(f.form->RefreshPortList());
    QCOMPARE(f.entries(), QStringList({a.portName(), b.portName()}));
    QCOMPARE(f.list()->currentIndex(), 1);
    QVERIFY(f.form->cpCOM().Connected());

    // A new port appearing rebuilds the list; the open port stays selected and open.
    Pty c;
    // With a new port the entries follow the system's order, and the selection follows b by name,
    // now at index 2.
    f.ports->names = {c.portName(), a.portName(), b.portName()};
    QVERIFY(f.form->RefreshPortList());
    QCOMPARE(f.entries(), f.ports->names);
    QCOMPARE(f.list()->currentText(), b.portName());
    QVERIFY(f.form->cpCOM().Connected());
}

void TestForm::pickingAnEntryReopensIt()
{
    NEEDS_PTY();
    Pty good;
    Fixture f;
    // The second entry names a path that does not exist, so opening it must fail.
    f.ports->names = {good.portName(), "/dev/modflash-missing"};
    f.form->show();
    QVERIFY(f.form->cpCOM().Connected());
    f.list()->setCurrentIndex(1);
    // setCurrentIndex alone emits no activated signal. Emitting it plays the operator's pick, and
    // the pick reopens the port.
    emit f.list()->activated(1); // the operator's pick
    QCOMPARE(f.label("lblCOMStatus")->text(), QStringLiteral("Open /dev/modflash-missing error"));
    QCOMPARE(fontColour(f.label("lblCOMStatus")), clRed);
    // The failed open leaves no port open, including the good one picked before.
    QVERIFY(!f.form->cpCOM().Connected());
    QVERIFY(f.boxes->shown.isEmpty());
    f.list()->setCurrentIndex(0);
    emit f.list()->activated(0);
    QCOMPARE(f.label("lblCOMStatus")->text(), QStringLiteral("OK"));
    QVERIFY(f.form->cpCOM().Connected());
}

void TestForm::comStatusShowsItsWholeText_data()
{
    QTest::addColumn<QString>("port"); // empty: a pseudo-terminal that opens
    QTest::addColumn<QString>("text");
    // grows says whether the status text needs more room than it has left of the divider.
    QTest::addColumn<bool>("grows");
    QTest::newRow("OK") << QString() << "OK" << false;
    // A short name fits in the status as laid out, while the device paths do not.
    QTest::newRow("short name") << "COM3"
                                << "Open COM3 error" << false;
    QTest::newRow("device path") << "/dev/ttyUSB0"
                                 << "Open /dev/ttyUSB0 error" << true;
    const QString byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("long device path") << byId << "Open " + byId + " error" << true;
}

void TestForm::comStatusShowsItsWholeText()
{
    QFETCH(QString, port);
    QFETCH(QString, text);
    QFETCH(bool, grows);
    // Only the row that opens needs a pseudo-terminal. The other rows only need a name.
    if (port.isEmpty()) {
        NEEDS_PTY();
    }
    // It is built for every row and also serves the return to a good port further down.
    Pty good;
    Fixture f;
    f.ports->names = {port.isEmpty() ? good.portName() : port};
    f.form->show();
    QLabel *status = f.label("lblCOMStatus");
    QCOMPARE(status->text(), text);

    const QWidget *divider = f.get<QWidget>("bevelGroups");
    const QList<QObject *> siblings = status->parent()->children();
    // A later place in the children list means the widget is drawn later, so it is raised above
    // the divider.
    const bool aboveDivider = siblings.indexOf(status) > siblings.indexOf(divider);
    QCOMPARE(status->pos(), QPoint(64, 72));
    if (!grows) {
        // The panel as laid out: the status keeps its place and width, under the divider.
        QCOMPARE(status->size(), QSize(330, 19));
        // At x 64 the text must end before the divider at x 200, so it has fewer than 136 pixels.
        QVERIFY(status->x() + status->fontMetrics().horizontalAdvance(text) < divider->x());
        QVERIFY(!aboveDivider);
        // A port that opens has nothing to explain; one that does not says why.
        QCOMPARE(status->toolTip().isEmpty(), text == QStringLiteral("OK"));
        return;
    }
    // Whole: as wide as its text, over the divider's end, and still inside the panel.
    QVERIFY2(status->width() >= status->fontMetrics().horizontalAdvance(text),
             qPrintable(QString("%1 px for %2 px of text")
                            .arg(status->width())
                            .arg(status->fontMetrics().horizontalAdvance(text))));
    // The status stays left of the panel's right edge at 897.
    QVERIFY(status->geometry().right() < 897);
    QVERIFY(aboveDivider);
    // A filled background keeps the divider from showing through the raised text.
    QVERIFY(status->autoFillBackground());
    // The tooltip opens with the status text on a line of its own.
    QVERIFY2(status->toolTip().startsWith(text + u'\n'), qPrintable(status->toolTip()));

    // Back to a port that opens: the panel as laid out again.
    NEEDS_PTY();
    // The good port is listed first, so picking index 0 takes the window back to it.
    f.ports->names = {good.portName(), port};
    QVERIFY(f.form->RefreshPortList());
    f.list()->setCurrentIndex(0);
    emit f.list()->activated(0);
    QCOMPARE(status->text(), QStringLiteral("OK"));
    // The status is back to 330 by 19, unfilled and lowered under the divider.
    QCOMPARE(status->size(), QSize(330, 19));
    QVERIFY(!status->autoFillBackground());
    const QList<QObject *> after = status->parent()->children();
    QVERIFY(after.indexOf(status) < after.indexOf(divider));
}

void TestForm::comStatusTooltipSaysWhyAndWhatToDo()
{
    // With benchCheck on, the fake access reports the device as refused and offers a fix.
    Fixture f({}, true);
    f.access->serialDevice = AccessFinding{
        false, QStringLiteral("/dev/modflash-missing belongs to group dialout, which you (bench) are not in"),
        QStringLiteral("sudo usermod -aG dialout bench, then log out and in again")};
    f.ports->names = {QStringLiteral("/dev/modflash-missing")};
    f.form->show();
    QLabel *status = f.label("lblCOMStatus");
    // The status keeps its words, as the operator knows them.
    QCOMPARE(status->text(), QStringLiteral("Open /dev/modflash-missing error"));
    // The tooltip has three lines: the status text, the system's reason and the check's finding
    // joined to its fix.
    const QStringList tip = status->toolTip().split(u'\n');
    QCOMPARE(tip.size(), 3);
    QCOMPARE(tip.at(0), status->text());
#ifdef Q_OS_WIN
    const QString missing = QStringLiteral("File not found");
#else
    const QString missing = QStringLiteral("No such file or directory");
#endif
    QVERIFY2(tip.at(1).contains(missing), qPrintable(tip.at(1))); // the system's own reason
    // The finding and its fix are joined by ". Fix: ".
    QCOMPARE(tip.at(2), QStringLiteral("/dev/modflash-missing belongs to group dialout, which you (bench) are not in. "
                                       "Fix: sudo usermod -aG dialout bench, then log out and in again"));
    QVERIFY(f.boxes->shown.isEmpty());
}

void TestForm::portThatVanishesAndComesBack()
{
    NEEDS_PTY();
    // The module's port lives at a path inside a test directory, so it can vanish and come back
    // under one name.
    QTemporaryDir links;
    const QString path = links.filePath("ttyModule");
    auto module = std::make_unique<Pty>(path);
    Pty other;
    Fixture f;
    f.ports->names = {other.portName(), path};
    f.form->show();
    f.list()->setCurrentIndex(1);
    emit f.list()->activated(1);
    QVERIFY(f.form->cpCOM().Connected());

    module->vanish(); // the adapter is pulled: the port closes at once
    // The close comes through the port's own error handling after the event loop runs, so the test
    // waits for it.
    QTRY_VERIFY(!f.form->cpCOM().Connected());
    f.ports->names = {other.portName()};
    // Refreshing without the vanished port selects the one that remains.
    QVERIFY(f.form->RefreshPortList());
    QCOMPARE(f.entries(), QStringList{other.portName()});
    QCOMPARE(f.list()->currentIndex(), 0);
    QVERIFY(!f.form->cpCOM().Connected()); // selected, not opened
    // The status still reads OK, although nothing is open.
    QCOMPARE(f.label("lblCOMStatus")->text(), QStringLiteral("OK"));

    module = std::make_unique<Pty>(path); // plugged in again
    f.ports->names = {other.portName(), path};
    // The refresh puts the path back in the list and selects it by name.
    QVERIFY(f.form->RefreshPortList());
    QCOMPARE(f.list()->currentText(), path);
    QVERIFY(!f.form->cpCOM().Connected()); // until the operator picks it
    emit f.list()->activated(1);
    QVERIFY(f.form->cpCOM().Connected());
    module->send("back");
    // Bytes sent after the reopen reach the capture, upper-cased.
    QTRY_COMPARE(f.form->channel().capture().text(), QByteArray("BACK"));
}

void TestForm::ticksAdvanceOnlyWhenTheListIsRead()
{
    Fixture f;
    // The count starts at 0, and each call of Timer1Timer that reads the list adds 1.
    QCOMPARE(f.form->Ticks(), 0);
    f.form->Timer1Timer();
    f.form->Timer1Timer();
    QCOMPARE(f.form->Ticks(), 2);
    f.ports->names = {"COM3"};
    // A list that cannot be read leaves the count and the entries as they were.
    f.ports->error = "Invalid data type for 'Serial0'";
    f.form->Timer1Timer();
    f.form->Timer1Timer();
    QCOMPARE(f.form->Ticks(), 2);
    QVERIFY(f.entries().isEmpty());     // the list is left as it was
    QCOMPARE(f.boxes->shown.size(), 1); // one box for the failure, not one a second
    QCOMPARE(f.boxes->shown[0].kind, FakeMessageBoxes::Kind::Error);
    f.ports->error.clear();
    // Once the list can be read again, the count resumes at 3 and the entries fill.
    f.form->Timer1Timer();
    QCOMPARE(f.form->Ticks(), 3);
    QCOMPARE(f.entries(), QStringList{"COM3"});

    // The window's own timer drives the same tick once a second.
    QTRY_COMPARE_WITH_TIMEOUT(f.form->Ticks(), 4, 2500);
}

void TestForm::fileChooserPutsTheCaretAtTheEnd()
{
    Fixture f;
    f.form->show();
    auto *edit = f.get<QLineEdit>("edtFW");
    // The chooser opens without blocking, so the test can drive the dialog it leaves shown.
    f.form->bbOpenFWClick();
    QFileDialog *od = f.form->od();
    QVERIFY(od->isVisible());
    // The firmware images come first, then all files, and the first filter is selected.
    QCOMPARE(od->nameFilters(), QStringList({"Webserver Module Firmware(*.bin)", "All Files(*.*)"}));
    QCOMPARE(od->selectedNameFilter(), QStringLiteral("Webserver Module Firmware(*.bin)"));
    const QString path = f.dir.filePath("a/rather/long/path/to/the/firmware/images/of/this/year/image.bin");
    // Emitting fileSelected plays the operator's choice. reject then closes the dialog without a
    // second selection.
    emit od->fileSelected(path);
    od->reject();
    // The edit shows the path with the platform's separators.
    QCOMPARE(edit->text(), QDir::toNativeSeparators(path));
    // With the caret after the last character, a line edit scrolls to the end of a long path,
    // where the file name is.
    QCOMPARE(edit->cursorPosition(), edit->text().size());
}

void TestForm::cancelledChooserChangesNothing_data()
{
    QTest::addColumn<QString>("before");
    // Both an empty edit and a filled one must survive a cancel.
    QTest::newRow("empty") << QString();
    QTest::newRow("a path") << QStringLiteral("/srv/fw/image.bin");
}

void TestForm::cancelledChooserChangesNothing()
{
    QFETCH(QString, before);
    Fixture f;
    f.form->show();
    auto *edit = f.get<QLineEdit>("edtFW");
    edit->setText(before);
    f.form->bbOpenFWClick();
    // Rejecting plays Cancel, and no fileSelected is emitted.
    f.form->od()->reject();
    QCOMPARE(edit->text(), before);
}

void TestForm::startRefusesABadFirmwarePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // A path made only of blanks and control characters counts as empty.
    QTest::newRow("empty") << QString() << "Please open firmware file first.";
    QTest::newRow("blanks and controls") << QStringLiteral(" \t \r ") << "Please open firmware file first.";
    QTest::newRow("no such file") << QStringLiteral("/srv/none.bin")
                                  << "Firmware file: [/srv/none.bin] does not exist.";
    // A folder is refused with the same words as a missing file.
    QTest::newRow("a folder") << QStringLiteral("/tmp") << "Firmware file: [/tmp] does not exist.";
}

void TestForm::startRefusesABadFirmwarePath()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    Fixture f;
    f.form->show();
    f.get<QLineEdit>("edtFW")->setText(path);
    f.get<QPushButton>("btnStart")->click();
    QCOMPARE(f.boxes->shown.size(), 1);
    // The refusal comes as an information box, not an error.
    QCOMPARE(f.boxes->shown[0].kind, FakeMessageBoxes::Kind::Information);
    QCOMPARE(f.boxes->shown[0].text, message);
    // Nothing else changes: no run, no server.
    QVERIFY(f.get<QPushButton>("btnStart")->isEnabled());
    QVERIFY(!f.form->runFlag().inProgress());
    // Neither a run nor the TFTP server starts on a refused path.
    QVERIFY(!f.form->Server().isRunning());
}

void TestForm::aBlankInFrontNamesAnotherFile()
{
    Fixture f;
    f.form->show();
    const QString firmware = f.dir.filePath("image.bin");
    QFile file(firmware);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The path is taken as typed, blank included, so it names a file that does not exist.
    f.get<QLineEdit>("edtFW")->setText(" " + firmware);
    f.get<QPushButton>("btnStart")->click();
    QCOMPARE(f.boxes->shown.size(), 1);
    // The message quotes the path between brackets exactly as typed.
    QCOMPARE(f.boxes->shown[0].text, "Firmware file: [ " + firmware + "] does not exist.");
}

void TestForm::closeStopsTheRunAndWritesTheLog()
{
    NEEDS_PTY();
    Pty module;
    Fixture f;
    f.ports->names = {module.portName()};
    f.form->show();
    // Console text is captured before the close, so the log has content ahead of the stamp.
    module.send("Starting kernel ...\r\n");
    QTRY_VERIFY(!f.form->channel().capture().isEmpty());
    // The close must stop a run that is in progress.
    f.form->runFlag().setInProgress(true);

    // The time is taken before the close, so the stamp can be matched against either side of the
    // close.
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(f.form->close());
    // Closing records that a close was asked for.
    QVERIFY(f.form->Closing());
    QVERIFY(!f.form->runFlag().inProgress());
    QVERIFY(f.get<QPushButton>("btnStart")->isEnabled());
    const QByteArray log = readAll(f.logPath());
    // The log begins with the capture as stored, upper-cased, with its CR LF.
    QVERIFY2(log.startsWith("STARTING KERNEL ...\r\n"), log.constData());
    // The stamp is the close time in the user's formats, on a line of its own at the end.
    const QByteArray stamp = log.mid(qsizetype(strlen("STARTING KERNEL ...\r\n")));
    // Either the time before or the time after the close matches, in case the clock passes a stamp
    // boundary while the window closes.
    QVERIFY2(stamp == UpdateLog::closeTimeStamp(before) + "\r\n"
                 || stamp == UpdateLog::closeTimeStamp(QDateTime::currentDateTime()) + "\r\n",
             stamp.constData());
    QVERIFY(f.boxes->shown.isEmpty());
}

void TestForm::failedLogKeepsTheWindowOpenAndRetries()
{
#ifdef Q_OS_WIN
    QSKIP("the fixture moves the data directory with XDG_DATA_HOME, which Windows does not read");
#endif
    Fixture f;
    f.form->show();
    // Neither the program's directory nor the data directory can take the log.
    QVERIFY(QDir().mkpath(f.logPath()));
    // A plain file where the data directory would be blocks the fallback as well.
    QFile blocker(f.dir.filePath("data"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The refused close keeps the window shown and names the log path in one error box.
    QVERIFY(!f.form->close());
    QVERIFY(f.form->isVisible());
    QVERIFY(f.form->Closing());
    QCOMPARE(f.boxes->shown.size(), 1);
    QCOMPARE(f.boxes->shown[0].kind, FakeMessageBoxes::Kind::Error);
    QVERIFY2(f.boxes->shown[0].text.contains(QDir::toNativeSeparators(f.logPath())),
             qPrintable(f.boxes->shown[0].text));

    // Once the path is free, the next close writes the log and succeeds.
    QVERIFY(QDir(f.logPath()).removeRecursively());
    QVERIFY(f.form->close());
    const QList<QByteArray> lines = readAll(f.logPath()).split('\n');
    // Two stamps: one from each close.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].endsWith('\r'));
    QVERIFY(lines[1].endsWith('\r'));
    QCOMPARE(lines[2], QByteArray());
}

// A firmware file in the fixture's folder, and a server on a free port (no test binds port 69).
static QString readyToStart(Fixture &f)
{
    // Any content will do. The write is checked, so a firmware file that cannot be written stops
    // the run at once.
    const QString firmware = f.dir.filePath("image.bin");
    QFile file(firmware);
    if (!file.open(QIODevice::WriteOnly) || file.write("FIRMWARE") != 8)
        qFatal("cannot write the firmware file");
    f.get<QLineEdit>("edtFW")->setText(firmware);
    // Port 0 lets the system pick a free port when the server binds, so parallel runs do not
    // collide.
    f.form->Server().setPort(0);
    return firmware;
}

void TestForm::failedStartNamesTheFix()
{
    Fixture f({}, true);
    // The firmware and the server settings are ready, so Start reaches the bind.
    readyToStart(f);
    // The fake identity reports one interface carrying 10.0.0.1.
    f.identity->interfaces = {{true, true, false, {QHostAddress("10.0.0.1")}}};
    // The ICMP check is made to fail, with a fix of its own.
    f.access->icmp = {false, "no ICMP socket for this user", "sudo setcap cap_net_bind_service,cap_net_raw+ep x"};
    QUdpSocket taken; // another server holds the file server's port
    // Binding without address sharing makes the server's bind on the same port fail.
    QVERIFY(taken.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    f.form->Server().setPort(taken.localPort());
    f.form->show();

    f.get<QPushButton>("btnStart")->click();
    QVERIFY(!f.form->runFlag().inProgress());
    // The box may only appear after events run, hence the wait.
    QTRY_COMPARE(f.boxes->shown.size(), 1);
    const QString text = f.boxes->shown[0].text;
    const QString port = QString::number(taken.localPort());
    // The error as before, then what the check found, each failed condition with its fix.
    QVERIFY2(text.startsWith("Could not bind socket. Address and port are already in use."), qPrintable(text));
    QVERIFY2(text.contains("\n\nWhat the bench check found:\n"), qPrintable(text));
    QVERIFY2(text.contains("\n✖ UDP port " + port
                           + ": held by another socket (another TFTP server, or a second "
                             "modflash). Fix: stop that program"),
             qPrintable(text));
    QVERIFY2(text.contains("\n✖ ICMP: no ICMP socket for this user. Fix: sudo setcap"), qPrintable(text));
    QVERIFY2(!text.contains("✔"), qPrintable(text)); // what holds is not in the way
    // No line names the local address, which the fake identity supplies.
    QVERIFY2(!text.contains("local address"), qPrintable(text));
}

void TestForm::viewStaysWhereItWasOnStartAndStop()
{
    Fixture f;
    readyToStart(f);
    f.form->show();
    // The window is made active so that focus changes can be checked.
    QApplication::setActiveWindow(f.form.get());
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    auto *area = f.get<QScrollArea>("scrollArea");
    auto *start = f.get<QPushButton>("btnStart");
    auto *stop = f.get<QPushButton>("btnStop");
    start->setFocus();
    QVERIFY(start->hasFocus());
    const QPoint view(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());

    // A real mouse click is used, so focus and scrolling behave as they do for the operator.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(f.form->runFlag().inProgress());
    QCOMPARE(QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()), view);
    // Start turns disabled, and focus moves to Stop without scrolling the view.
    QVERIFY(stop->hasFocus());

    QTest::mouseClick(stop, Qt::LeftButton);
    QVERIFY(!f.form->runFlag().inProgress());
    QCOMPARE(QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()), view);
    // Focus goes back to Start when the run stops.
    QVERIFY(start->hasFocus());
}

void TestForm::countersSitBesideTheButtons()
{
    Fixture f;
    f.form->show();
    QLabel *counters = f.label("lblCounters");
    // The counters sit right of Stop at x 400, level with the buttons, and reach the panel's right
    // edge: 400 + 497 = 897.
    QCOMPARE(counters->geometry(), QRect(400, 224, 497, 19));
    QCOMPARE(counters->text(), QStringLiteral("Updated: 0    Failed: 0    Last module: -"));
    // Right of Stop, left of the panel's edge: the counters cover no other control.
    for (const char *name : {"btnStart", "btnStop", "bevelUpdate", "labelStatus", "lblStatus", "bbOpenFW"})
        QVERIFY2(!counters->geometry().intersects(f.get<QWidget>(name)->geometry()), name);

    // Three records reach the counters through the recorder's signal, as a finished module's
    // would.
    ModuleRecord record;
    record.start = QDateTime(QDate(2026, 12, 16), QTime(8, 0, 0));
    // The first record lasts 20940 ms and the later ones 305000 ms. The counter shows the latest
    // duration with one decimal, 305.0 s.
    record.end = record.start.addMSecs(20940);
    record.result = ModuleRecord::Result::Updated;
    emit f.form->recorder().recorded(record);
    record.result = ModuleRecord::Result::Failed;
    record.end = record.start.addMSecs(305000);
    emit f.form->recorder().recorded(record);
    record.result = ModuleRecord::Result::Stopped; // a stopped module is neither
    emit f.form->recorder().recorded(record);
    QCOMPARE(counters->text(), QStringLiteral("Updated: 1    Failed: 1    Last module: 305.0 s"));
}

void TestForm::recordsThatCannotBeWrittenStopStart()
{
    // A plain file stands where the records' directory would be, so the records file cannot be
    // made.
    QTemporaryDir elsewhere;
    QFile blocker(elsewhere.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Fixture f(elsewhere.filePath("file/records.jsonl"));
    readyToStart(f);
    f.form->show();
    f.get<QPushButton>("btnStart")->click();
    // Start refuses with one error box that names the blocking file.
    QCOMPARE(f.boxes->shown.size(), 1);
    QCOMPARE(f.boxes->shown[0].kind, FakeMessageBoxes::Kind::Error);
    QVERIFY2(f.boxes->shown[0].text.contains(QDir::toNativeSeparators(elsewhere.filePath("file"))),
             qPrintable(f.boxes->shown[0].text));
    // Nothing starts: neither a run nor the server.
    QVERIFY(!f.form->runFlag().inProgress());
    QVERIFY(!f.form->Server().isRunning());
}

// Creates the application and runs each slot of TestForm in turn.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
