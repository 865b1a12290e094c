// SPDX-License-Identifier: MIT
#include "app/TForm1.h"

#include "app/FormLook.h"
#include "app/FormTexts.h"
#include "app/RunDisplay.h"
#include "base/MessageBoxes.h"
#include "base/QtClock.h"
#include "controls/ArGauge.h"
#include "controls/TerminalView.h"
#include "net/FreeAddressSearch.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentityRefresh.h"
#include "net/TArPing.h"
#include "platform/BenchAccess.h"
#include "platform/PortListRefresh.h"
#include "platform/SerialPort.h"
#include "platform/SerialPortList.h"
#include "platform/ToolSettings.h"
#include "tftp/TftpServer.h"
#include "ui_TForm1.h"
#include "workflow/BenchCheck.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RecordsFile.h"
#include "workflow/RunFlag.h"
#include "workflow/RunRecorder.h"
#include "workflow/ScalerCommands.h"
#include "workflow/UpdateLog.h"
#include "workflow/UpdateRun.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {

const QColor clBlack(0, 0, 0);
const QColor clGreen(0, 128, 0);
const QColor clRed(255, 0, 0);
// Caption and border of the window, for the outer heights the terminal button toggles between
// (340 = 313 + 27) where the window system reports no frame.
constexpr int assumedFrameHeight = TForm1::outerHeightTerminalHidden - TForm1::clientHeight;

void setFontColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// A 5 x 14 pixel arrow: a one-pixel shaft and a head three rows deep.
QIcon arrowIcon(bool down)
{
    QPixmap pixmap(5, 14);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawLine(2, 0, 2, 13);
    painter.drawLine(0, 11, 4, 11);
    painter.drawLine(1, 12, 3, 12);
    painter.end();
    return QIcon(down ? pixmap : pixmap.transformed(QTransform().scale(1, -1)));
}

} // namespace

TForm1::TForm1(Seams seams, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TForm1>()), m_seams(std::move(seams))
{
    m_ui->setupUi(this);
    FormCreate();
}

// The probe and every other component are children of the window and go with it.
TForm1::~TForm1() = default;

bool TForm1::Closing() const
{
    return m_run->closing();
}

void TForm1::FormCreate()
{
    m_ticks = 0;
    m_programDir = m_seams.programDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_seams.programDir;
    if (!m_programDir.endsWith(QLatin1Char('/')))
        m_programDir += QLatin1Char('/');

    m_clock = new QtClock(this);
    m_run = new RunFlag(this);
    m_port = new SerialPort(this);
    m_comStatusWidth = m_ui->lblCOMStatus->width();
    m_channel = new ConsoleChannel(*m_port, *m_run, *m_clock, this);
    connect(m_channel, &ConsoleChannel::received, m_ui->ct, &TerminalView::write);
    connect(m_run, &RunFlag::inProgressChanged, this, &TForm1::showRunState);
    makeUpdateParts();
    makeScalerParts();

    setUpLook();
    makeFileDialog();
    startTimers();
    connectControls();
}

// The window's look: caption, fixed size, font, colours, the status line, and the service pages
// without their tabs.
void TForm1::setUpLook()
{
    setWindowTitle(FormTexts::caption());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    FormLook::apply(*this);
    setFixedSize(clientWidth, clientHeight);

    setUpStatusLine();
    m_ui->sbDown->setIcon(arrowIcon(true));
    m_ui->sbUp->setIcon(arrowIcon(false));
    m_ui->sbUp->hide();
    for (QWidget *page : {m_ui->tsVGAADCAdjust, m_ui->tsResetSC, m_ui->tsGetFWVer, m_ui->tsUpdateSCFW})
        m_ui->PageControl1->setTabVisible(m_ui->PageControl1->indexOf(page), false);
    m_ui->PageControl1->setCurrentWidget(m_ui->tsCOMPort);
    fitScrollRange();
}

void TForm1::makeFileDialog()
{
    m_od = new QFileDialog(this, QString(), QString(), FormTexts::firmwareFilter());
    m_od->setFileMode(QFileDialog::ExistingFile);
    m_od->setAcceptMode(QFileDialog::AcceptOpen);
    connect(m_od, &QFileDialog::fileSelected, this, [this](const QString &path) {
        m_ui->edtFW->setText(QDir::toNativeSeparators(path));
        // The file name at the end of a long path is what the operator needs to see.
        m_ui->edtFW->setCursorPosition(int(m_ui->edtFW->text().size()));
    });
}

void TForm1::startTimers()
{
    m_timer1 = new QTimer(this);
    m_timer1->setInterval(1000);
    connect(m_timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    m_timer1->start();
    m_timer2 = new QTimer(this);
    m_timer2->setInterval(1000);
    connect(m_timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    m_timer2->start();
}

void TForm1::connectControls()
{
    // activated, unlike currentIndexChanged, comes only from the operator's pick.
    connect(m_ui->cbCOMList, &QComboBox::activated, this, &TForm1::cbCOMListChange);
    connect(m_ui->bbOpenFW, &QPushButton::clicked, this, &TForm1::bbOpenFWClick);
    connect(m_ui->sbDown, &QToolButton::clicked, this, &TForm1::sbDownClick);
    connect(m_ui->sbUp, &QToolButton::clicked, this, &TForm1::sbUpClick);
    connect(m_ui->btnStart, &QPushButton::clicked, this, &TForm1::btnStartClick);
    connect(m_ui->btnStop, &QPushButton::clicked, this, &TForm1::btnStopClick);
}

void TForm1::makeUpdateParts()
{
    m_dialogue = new BootMenuDialogue(*m_channel, *m_run, *m_clock, this);
    connect(m_dialogue, &BootMenuDialogue::started, m_ui->ct, &TerminalView::clearScreen);
    BootMenuDialogue::Limits limits;
    limits.stageTime = std::chrono::seconds(ToolSettings::stageTimeLimitSeconds());
    limits.failureLines += ToolSettings::extraFailureLines();
    m_dialogue->setLimits(limits);
    m_server = new TftpServer(*m_clock, TftpServer::Ticks::Caller, this);
    m_server->setOptions({ToolSettings::tftpOptions(), ToolSettings::tftpMaxBlockSize()});
    m_identity = new net::LocalIdentityRefresh(std::move(m_seams.identity), *m_clock, this);
    m_identity->setOverride(net::LocalIdentityRefresh::configuredOverride(m_seams.localAddress));
    m_probe = new net::TArPing(std::move(m_seams.echo), *m_clock, this);
    m_search = new net::FreeAddressSearch(*m_probe, *m_clock, this);
    m_update = new UpdateRun({*m_run, *m_dialogue, *m_server, *m_identity, *m_search, *m_seams.boxes, *m_clock}, this);
    if (m_seams.access) {
        m_check = new BenchCheck({m_identity->lookups(), m_probe->echo(), *m_seams.access, *m_clock}, this);
        m_update->setAdvisor([this](const UpdateRun::Give &give) { runBenchCheck(give); });
    }
    const RecordsFile records(m_seams.recordsPath.isEmpty() ? RecordsFile::configuredPath() : m_seams.recordsPath);
    m_recorder = new RunRecorder({*m_update, *m_dialogue, *m_server, *m_channel, *m_run, *m_clock}, records, this);
    connect(m_recorder, &RunRecorder::recordFailed, this,
            [this](const QString &error) { m_seams.boxes->error(error); });
    m_display = new RunDisplay({*m_update, *m_dialogue, *m_server, *m_recorder, *m_ui->lblStatus, *m_ui->lblCounters},
                               this);
    connect(m_update, &UpdateRun::statusChanged, m_ui->lblStatus, &TArGauge::setCaption);
    connect(m_update, &UpdateRun::progressShown, m_ui->lblStatus, &TArGauge::setCaption);
    connect(m_update, &UpdateRun::moduleAddressChanged, m_ui->lblModuleIP, &QLabel::setText);
    connect(m_update, &UpdateRun::identityChanged, this, [this](const QString &name, const QString &address) {
        m_ui->lblName->setText(name);
        m_ui->lblIP->setText(address);
    });
}

// The service pages have no tab, so these commands are wired but out of the operator's reach.
void TForm1::makeScalerParts()
{
    const ScalerCommands::TickCounter ticks{[this] { return m_ticks; }, [this] { m_ticks = 0; }};
    m_scaler = new ScalerCommands({*m_channel, *m_port, *m_run, *m_seams.boxes, *m_clock, ticks}, this);
    connect(m_scaler, &ScalerCommands::labelChanged, this, &TForm1::showScalerLabel);
    connect(m_ui->btnGetSCVer, &QPushButton::clicked, this, &TForm1::btnGetSCVerClick);
    connect(m_ui->btnResetAllSC, &QPushButton::clicked, this, &TForm1::btnResetAllSCClick);
    for (QPushButton *button : {m_ui->btnVGAADCIn1, m_ui->btnVGAADCIn2, m_ui->btnVGAADCIn3, m_ui->btnVGAADCIn4})
        connect(button, &QPushButton::clicked, this, &TForm1::btnVGAADCIn1Click);
    for (QPushButton *button :
         {m_ui->btnUpdateSCFWIn1, m_ui->btnUpdateSCFWIn2, m_ui->btnUpdateSCFWIn3, m_ui->btnUpdateSCFWIn4})
        connect(button, &QPushButton::clicked, this, &TForm1::btnUpdateSCFWIn1Click);
}

QLabel *TForm1::scalerLabel(ScalerCommands::Command command, int input) const
{
    using Command = ScalerCommands::Command;
    const QLatin1String prefix = command == Command::Versions    ? QLatin1String("lblSCVerIn")
                                 : command == Command::Reset     ? QLatin1String("lblSCResetStatus")
                                 : command == Command::AdcAdjust ? QLatin1String("lblVGAADCAdj")
                                                                 : QLatin1String("lblUpdateSCFW");
    return m_ui->PageControl1->findChild<QLabel *>(prefix + QString::number(input));
}

void TForm1::showScalerLabel(ScalerCommands::Command command, int input, ScalerCommands::LabelState state,
                             const QString &caption)
{
    QLabel *label = scalerLabel(command, input);
    if (!label)
        return;
    using State = ScalerCommands::LabelState;
    setFontColour(label, state == State::Ok ? clGreen : state == State::Fail ? clRed : clBlack);
    label->setText(caption);
}

// The input of the shared handlers is the Tag of the button clicked.
int TForm1::clickedTag() const
{
    const QObject *button = sender();
    return button ? button->property("Tag").toInt() : 0;
}

void TForm1::btnGetSCVerClick()
{
    m_scaler->readVersions();
}

void TForm1::btnResetAllSCClick()
{
    m_scaler->resetSettings();
}

void TForm1::btnVGAADCIn1Click()
{
    m_scaler->adjustAdc(clickedTag());
}

void TForm1::btnUpdateSCFWIn1Click()
{
    m_scaler->updateFirmware(clickedTag());
}

// The gauge reads as a one-line caption: left-aligned on a button-face field with no visible
// border; its fill shows how far the module's download is.
void TForm1::setUpStatusLine()
{
    TArGauge *status = m_ui->lblStatus;
    status->setMessageBoxes(m_seams.boxes.get());
    status->setCaption(FormTexts::idleStatus());
    status->setTxtAlign(TArGauge::TARTXTALIGN::ttaLEFT);
    status->setShowPercent(false);
    status->setBackColor(GaugeColour::clBtnFace);
    status->setBorderColor(GaugeColour::clBtnFace);
    status->setFrame3DTopColor(GaugeColour::cl3DDkShadow);
    status->setFrame3DBottomColor(GaugeColour::clWhite);
    // The fill shows the download, and stays empty otherwise (RunDisplay moves it).
    status->setFrontColor(GaugeColour(QPalette::Highlight));
}

void TForm1::fitScrollRange()
{
    // The content reaches as far as its visible controls: the terminal and the page control
    // lie beyond the client area, and scrolling brings them into view.
    const QRect reach = m_ui->content->childrenRect();
    m_ui->content->resize(reach.right() + 1, reach.bottom() + 1);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    FormShow();
}

void TForm1::FormShow()
{
    RefreshPortList();
    OpenSelectedPort();
    RefreshLocalIdentity();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    FormCloseQuery();
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TForm1::FormCloseQuery()
{
    btnStopClick();
    m_run->setClosing();
}

bool TForm1::FormClose()
{
    const UpdateLog::Result saved = UpdateLog::saveAtClose(m_channel->capture(),
                                                           UpdateLog::candidateDirectories(m_programDir));
    if (!saved.ok)
        m_seams.boxes->error(saved.error);
    return saved.ok;
}

void TForm1::Timer1Timer()
{
    if (!RefreshPortList())
        return;
    ++m_ticks;
    m_scaler->ticksAdvanced();
}

bool TForm1::RefreshPortList()
{
    const PortNames found = m_seams.ports->portNames();
    if (!found.error.isEmpty()) {
        // Reported once per new failure: a box every second would bury the window.
        if (found.error != m_lastPortListError)
            m_seams.boxes->error(found.error);
        m_lastPortListError = found.error;
        return false;
    }
    m_lastPortListError.clear();

    QComboBox *list = m_ui->cbCOMList;
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown.append(list->itemText(i));
    const PortListPlan plan = planPortListRefresh(shown, found.names, m_port->Port(), m_port->Connected());
    if (!plan.changed)
        return true;
    list->clear();
    list->addItems(plan.entries);
    if (plan.closePort)
        m_port->close();
    list->setCurrentIndex(plan.selectIndex);
    return true;
}

void TForm1::OpenSelectedPort()
{
    m_port->close();
    m_port->setPort(m_ui->cbCOMList->currentText());
    QString error;
    if (m_port->open(&error)) {
        showCOMStatus(FormTexts::portOk(), clGreen);
        return;
    }
    // The status keeps its words; the tooltip says why, and what to do where it is the user's rights.
    QString reason = error;
    if (m_seams.access) {
        if (const std::optional<AccessFinding> access = m_seams.access->serialDevice(m_port->Port());
            access && !access->ok)
            reason += u'\n' + access->finding + QStringLiteral(". Fix: ") + access->fix;
    }
    showCOMStatus(FormTexts::portOpenError(m_port->Port()), clRed, reason);
}

void TForm1::showCOMStatus(const QString &text, const QColor &colour, const QString &reason)
{
    QLabel *label = m_ui->lblCOMStatus;
    setFontColour(label, colour);
    label->setText(text);
    // "OK" and names such as COM3 fit left of the divider and keep the panel as it is laid out.
    // A longer text, such as a Linux device path, grows to the right over the free row and
    // covers the divider's lower end there, instead of being cut by it; the tooltip repeats it,
    // above the reason a port would not open.
    const int gap = 4;
    const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + gap;
    const int room = m_ui->bevelGroups->x() - label->x();
    const bool grows = needed > room;
    const int panelRight = m_ui->bevelPort->geometry().right() + 1; // the panel's right edge, as the rules show it
    label->resize(grows ? std::min(std::max(needed, m_comStatusWidth), panelRight - label->x()) : m_comStatusWidth,
                  label->height());
    label->setAutoFillBackground(grows);
    if (grows)
        label->raise();
    else
        label->stackUnder(m_ui->bevelGroups);
    QStringList tip;
    if (grows)
        tip.append(text);
    if (!reason.isEmpty())
        tip.append(reason);
    label->setToolTip(tip.join(u'\n'));
}

void TForm1::cbCOMListChange()
{
    OpenSelectedPort();
}

void TForm1::bbOpenFWClick()
{
    const QFileInfo current(m_ui->edtFW->text().trimmed());
    if (!current.filePath().isEmpty() && current.dir().exists())
        m_od->setDirectory(current.dir());
    m_od->open();
}

void TForm1::setOuterHeight(int height)
{
    const int frame = frameGeometry().height() - geometry().height();
    setFixedHeight(height - (frame > 0 ? frame : assumedFrameHeight));
}

void TForm1::sbDownClick()
{
    m_ui->sbDown->hide();
    m_ui->sbUp->show();
    setOuterHeight(outerHeightTerminalShown);
}

void TForm1::sbUpClick()
{
    m_ui->sbUp->hide();
    m_ui->sbDown->show();
    setOuterHeight(outerHeightTerminalHidden);
}

void TForm1::showRunState(bool running)
{
    const std::initializer_list<QWidget *> idleOnly{m_ui->lblFW, m_ui->edtFW, m_ui->bbOpenFW, m_ui->btnStart,
                                                    m_ui->cbCOMList};
    const std::initializer_list<QWidget *> runningOnly{m_ui->btnStop};
    const auto &enabling = running ? runningOnly : idleOnly;
    const auto &disabling = running ? idleOnly : runningOnly;
    for (QWidget *widget : enabling)
        widget->setEnabled(true);
    // A widget that loses its focus by being disabled hands it to the next in the focus chain,
    // and the scroll area then scrolls that one into view, away from the panel. The button
    // that takes over gets the focus first, so the view stays where the operator left it.
    if (std::find(disabling.begin(), disabling.end(), focusWidget()) != disabling.end())
        (running ? m_ui->btnStop : m_ui->btnStart)->setFocus(Qt::OtherFocusReason);
    for (QWidget *widget : disabling)
        widget->setEnabled(false);
}

void TForm1::btnStartClick()
{
    // A records file that cannot be written is said at Start, not found out after a module.
    if (const std::optional<QString> error = m_recorder->check()) {
        m_seams.boxes->error(*error);
        return;
    }
    m_recorder->setSerialPort(m_port->Port());
    m_recorder->setFirmwarePath(m_ui->edtFW->text());
    m_update->setAccessWord(ToolSettings::accessWord());
    m_update->start(m_ui->edtFW->text());
}

// What stands in the way when Start fails: the same checks as `modflash check`, on what the
// window holds (its port open, its server perhaps bound), the failed ones named in the box.
void TForm1::runBenchCheck(const std::function<void(const QString &advice)> &give)
{
    BenchCheck::Request request;
    request.firmware = m_ui->edtFW->text();
    request.port = m_port->Port();
    request.portOpen = m_port->Connected();
    request.localAddress = m_identity->override();
    request.tftpPort = m_server->tftp_port();
    request.tftpServing = m_server->isRunning();
    m_check->run(request, [give](const QList<BenchFinding> &findings) { give(BenchCheck::advice(findings)); });
}

void TForm1::btnStopClick()
{
    m_update->stop();
}

void TForm1::Timer2Timer()
{
    m_server->tick();
}

void TForm1::RefreshLocalIdentity()
{
    m_update->RefreshLocalIdentity();
}
