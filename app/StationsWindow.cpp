// SPDX-License-Identifier: MIT
#include "app/StationsWindow.h"

#include "app/FormLook.h"
#include "app/FormTexts.h"
#include "base/MessageBoxes.h"
#include "base/QtClock.h"
#include "net/IcmpEcho.h"
#include "net/LocalIdentity.h"
#include "net/LocalIdentityRefresh.h"
#include "platform/SerialPort.h"
#include "platform/ToolSettings.h"
#include "tftp/TftpServer.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ConsoleChannel.h"
#include "workflow/RecordsFile.h"
#include "workflow/RunFlag.h"
#include "workflow/RunRecorder.h"
#include "workflow/RunTexts.h"
#include "workflow/Station.h"
#include "workflow/Stations.h"
#include "workflow/UpdateLog.h"
#include "workflow/UpdateRun.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Result column colours: red for a failure, green for anything else, including an empty result.
const QColor clGreen(0, 128, 0);
const QColor clRed(255, 0, 0);

// The progress bar fills in steps of a thousandth, whatever the file's size.
constexpr int progressSteps = 1000;

// A station's boxes: each closes at once, from the event loop as a real one would. The station
// has noted its text as its last result, and goes on with the next module without an OK; a
// question gets No, the answer that changes nothing.
class AtOnceBoxes : public MessageBoxes
{
public:
    // Callbacks are queued with this context object, so a queued one is dropped if the context is
    // destroyed first.
    explicit AtOnceBoxes(QObject *context) : m_context(context) {}

    void information(const QString &, std::function<void()> closed) override { closeLater(std::move(closed)); }
    void error(const QString &, std::function<void()> closed) override { closeLater(std::move(closed)); }
    void confirm(const QString &, std::function<void(bool yes)> answered) override
    {
        // No is posted from the event loop, never called inside confirm, so the station sees the
        // answer as it would from a real box.
        if (answered)
            QTimer::singleShot(0, m_context, [answered = std::move(answered)] { answered(false); });
    }

private:
    void closeLater(std::function<void()> closed)
    {
        // A null callback queues nothing.
        if (closed)
            QTimer::singleShot(0, m_context, std::move(closed));
    }

    QObject *m_context;
};

// The item is enabled but neither selectable nor editable; showRow changes its text.
QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(alignment);
    return item;
}

} // namespace

// One row per port given, whether or not it got a station. Rows are heap-held, so lambdas can keep
// a Row reference while m_rows grows.
struct StationsWindow::Row
{
    QString port;
    Station *station = nullptr;
    // The station holds a reference to these boxes, so they must outlive it.
    std::unique_ptr<MessageBoxes> boxes;
    QString result;         // what the last-result column shows
    bool failed = false;    // and whether it is a failure
    // Only openPort sets this, after setResult, which always clears it.
    bool portError = false; // the result is the port's: it goes once the port opens
    // Compared against the station's view so a result is taken over only when the station reports
    // a new one.
    QString noted;          // the station's last result as last seen
    // saveLogs skips rows whose port never opened.
    bool everOpened = false;
    // Owned by the table as its cell widget.
    QProgressBar *progress = nullptr;
};

StationsWindow::StationsWindow(const QStringList &ports, Seams seams, QWidget *parent)
    : QWidget(parent), m_boxes(std::move(seams.boxes)), m_clock(seams.clock)
{
    m_programDir = seams.programDir.isEmpty() ? QCoreApplication::applicationDirPath() : seams.programDir;
    // Without an injected clock, a QtClock child of the window is used.
    if (!m_clock)
        m_clock = new QtClock(this);
    m_stations = std::make_unique<Stations>(Stations::Seams{std::move(seams.identity), std::move(seams.echoes)},
                                            *m_clock, *m_boxes);
    // The operator's address choice applies to the identity all stations share.
    m_stations->identity().setOverride(net::LocalIdentityRefresh::configuredOverride(seams.localAddress));
    m_stations->server().setOptions({ToolSettings::tftpOptions(), ToolSettings::tftpMaxBlockSize()});
    connect(m_stations.get(), &Stations::allEnded, this, &StationsWindow::allEnded);

    setUpLook();
    // An explicit path wins; otherwise RecordsFile::configuredPath() is used. Every station gets a
    // RecordsFile for the same path.
    const QString records = seams.recordsPath.isEmpty() ? RecordsFile::configuredPath() : seams.recordsPath;
    BootMenuDialogue::Limits limits;
    limits.stageTime = std::chrono::seconds(ToolSettings::stageTimeLimitSeconds());
    limits.failureLines += ToolSettings::extraFailureLines();
    // add returns nullptr for a duplicate port or one past Stations::maxStations. The row is still
    // kept so the table lists every port given.
    for (const QString &port : ports) {
        auto row = std::make_unique<Row>();
        row->port = port;
        row->boxes = std::make_unique<AtOnceBoxes>(this);
        row->station = m_stations->add(port, *row->boxes, RecordsFile(records));
        if (row->station)
            row->station->dialogue().setLimits(limits);
        m_rows.push_back(std::move(row));
        // addRow stores its progress bar in m_rows.back(), so the row must be pushed first.
        addRow(port);
    }
    // Rows are wired only once all exist, so index i is both the table row and the m_rows entry.
    for (int i = 0; i < int(m_rows.size()); ++i) {
        Row &row = *m_rows[std::size_t(i)];
        if (!row.station) {
            // With ports {A, B, A}, the second A has no station and ports.count gives 2, so it
            // reads "named twice".
            setResult(row,
                      ports.count(row.port) > 1
                          ? tr("named twice: a port has one station")
                          : tr("not a station: at most %1 ports at once").arg(Stations::maxStations),
                      true);
        } else {
            connectStation(i);
            // A port that fails to open leaves its reason in the row; Start tries again.
            openPort(row);
        }
        showRow(i);
    }
    fitTable();
    showTotals();
    showRunState();
}

// Columns as wide as their longest text, the stage's as its longest stage; the table as high as
// its rows, and the window around it.
void StationsWindow::fitTable()
{
    // Columns fit their contents first. atLeast then widens a column to a sample text plus 8
    // pixels on each side.
    m_table->resizeColumnsToContents();
    const QFontMetrics metrics(m_table->font());
    const auto atLeast = [&](int column, const QString &text) {
        m_table->setColumnWidth(column,
                                std::max(m_table->columnWidth(column), metrics.horizontalAdvance(text) + 2 * 8));
    };
    atLeast(AddressColumn, QStringLiteral("255.255.255.255"));
    atLeast(StageColumn, stageText(BootMenuDialogue::lastStage, {}));
    atLeast(ProgressColumn, QStringLiteral("Progress progress"));
    // The minimum height is the header, the frame on both sides and every row, so all rows show
    // without scrolling.
    int height = m_table->horizontalHeader()->sizeHint().height() + 2 * m_table->frameWidth();
    for (int row = 0; row < m_table->rowCount(); ++row)
        height += m_table->rowHeight(row);
    m_table->setMinimumHeight(height);
    // The width is fixed at 1100; the height is whatever the layout needs at minimum.
    resize(1100, layout()->minimumSize().height());
}

StationsWindow::~StationsWindow()
{
    // The stations first: nothing of theirs may reach the rows while they go.
    for (const auto &row : m_rows) {
        if (row->station)
            disconnect(row->station, nullptr, this, nullptr);
    }
    m_stations.reset();
}

void StationsWindow::setUpLook()
{
    setWindowTitle(FormTexts::caption() + tr(" - stations"));
    // The main window's font and colours: the operator knows them.
    FormLook::apply(*this);

    auto *lblFW = new QLabel(tr("Firmware File"), this);
    lblFW->setObjectName(QStringLiteral("lblFW"));
    m_edtFW = new QLineEdit(this);
    m_edtFW->setObjectName(QStringLiteral("edtFW"));
    m_bbOpenFW = new QPushButton(tr("Open..."), this);
    m_bbOpenFW->setObjectName(QStringLiteral("bbOpenFW"));
    m_btnStart = new QPushButton(tr("Start"), this);
    m_btnStart->setObjectName(QStringLiteral("btnStart"));
    m_btnStop = new QPushButton(tr("Stop"), this);
    m_btnStop->setObjectName(QStringLiteral("btnStop"));
    for (QPushButton *button : {m_btnStart, m_btnStop})
        button->setMinimumWidth(169);
    // Shows RunTexts::noAddress() until a station reports its identity.
    m_lblIP = new QLabel(tr("PC address: %1").arg(RunTexts::noAddress()), this);
    m_lblIP->setObjectName(QStringLiteral("lblIP"));
    m_lblTotals = new QLabel(this);
    m_lblTotals->setObjectName(QStringLiteral("lblTotals"));

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("tblStations"));
    m_table->setHorizontalHeaderLabels({tr("Port"), tr("Module address"), tr("Stage"), tr("Progress"), tr("Updated"),
                                        tr("Failed"), tr("Last result")});
    m_table->verticalHeader()->hide();
    // The table only displays: no selection, no editing and no keyboard focus.
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Long results stay on one line; showRow puts the whole text in the tooltip.
    m_table->setWordWrap(false);

    auto *file = new QHBoxLayout;
    file->addWidget(lblFW);
    file->addWidget(m_edtFW, 1);
    file->addWidget(m_bbOpenFW);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_btnStart);
    buttons->addWidget(m_btnStop);
    buttons->addSpacing(16);
    buttons->addWidget(m_lblTotals);
    buttons->addStretch(1);
    buttons->addWidget(m_lblIP);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addLayout(file);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);

    // One dialog is kept and reused. Its choice arrives through fileSelected.
    m_od = new QFileDialog(this, QString(), QString(), FormTexts::firmwareFilter());
    m_od->setFileMode(QFileDialog::ExistingFile);
    m_od->setAcceptMode(QFileDialog::AcceptOpen);
    connect(m_od, &QFileDialog::fileSelected, this, [this](const QString &path) { setFirmware(path); });
    connect(m_bbOpenFW, &QPushButton::clicked, this, &StationsWindow::bbOpenFWClick);
    connect(m_btnStart, &QPushButton::clicked, this, &StationsWindow::btnStartClick);
    connect(m_btnStop, &QPushButton::clicked, this, &StationsWindow::btnStopClick);
}

void StationsWindow::addRow(const QString &port)
{
    const int index = m_table->rowCount();
    m_table->insertRow(index);
    m_table->setItem(index, PortColumn, cell(port));
    m_table->setItem(index, AddressColumn, cell(QString()));
    m_table->setItem(index, StageColumn, cell(QString()));
    m_table->setItem(index, UpdatedColumn, cell(QString(), Qt::AlignCenter));
    m_table->setItem(index, FailedColumn, cell(QString(), Qt::AlignCenter));
    m_table->setItem(index, ResultColumn, cell(QString()));
    auto *progress = new QProgressBar;
    // With 1000 steps, each step is a thousandth of the file.
    progress->setRange(0, progressSteps);
    progress->setMinimumWidth(140);
    m_table->setCellWidget(index, ProgressColumn, progress);
    m_rows.back()->progress = progress;
}

void StationsWindow::connectStation(int index)
{
    Row &row = *m_rows[std::size_t(index)];
    Station *station = row.station;
    // index is captured by value; it is fixed for the window's life because rows are never
    // removed.
    connect(station, &Station::viewChanged, this, [this, index] {
        showRow(index);
        showTotals();
    });
    // Any station's run change recomputes the buttons from all stations.
    connect(&station->run(), &RunFlag::inProgressChanged, this, &StationsWindow::showRunState);
    connect(&station->update(), &UpdateRun::identityChanged, this,
            [this](const QString &, const QString &address) { m_lblIP->setText(tr("PC address: %1").arg(address)); });
    // The records file is shared, so a write failure also goes to the window's box as well as the
    // row.
    connect(&station->recorder(), &RunRecorder::recordFailed, this, [this, &row, index](const QString &error) {
        setResult(row, error, true);
        showRow(index);
        m_boxes->error(error);
    });
    // A port whose device goes away ends its station's run; the others go on.
    connect(&station->serial(), &SerialPort::lost, this, [this, &row, index](const QString &reason) {
        setResult(row, tr("%1 lost: %2").arg(row.port, reason), true);
        row.portError = true;
        // Only a running station is stopped; an idle one just shows the loss.
        if (row.station->run().inProgress())
            row.station->update().stop();
        showRow(index);
    });
}

bool StationsWindow::openPort(Row &row)
{
    // An open port keeps whatever result the row shows.
    if (row.station->serial().Connected())
        return true;
    if (const std::optional<QString> error = row.station->open()) {
        // The text reads "Open PORT error: reason". portError is set after setResult, which clears
        // it.
        setResult(row, FormTexts::portOpenError(row.port) + QStringLiteral(": ") + *error, true);
        row.portError = true;
        return false;
    }
    row.everOpened = true;
    // On success only a port error is cleared; an update result stays.
    if (row.portError)
        setResult(row, QString(), false);
    return true;
}

void StationsWindow::setResult(Row &row, const QString &text, bool failed)
{
    row.result = text;
    row.failed = failed;
    row.portError = false;
}

Station *StationsWindow::station(int row) const
{
    // Out-of-range rows give nullptr, like rows without a station.
    return row >= 0 && row < int(m_rows.size()) ? m_rows[std::size_t(row)]->station : nullptr;
}

bool StationsWindow::running() const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const auto &row) { return row->station && row->station->run().inProgress(); });
}

QString StationsWindow::stageText(int stage, const QString &status)
{
    static const char *const names[] = {"waiting for the boot menu", "choosing the update",  "confirming",
                                        "the module's address",      "the server's address", "download",
                                        "waiting for the kernel"};
    // A stage from 1 to lastStage shows as e.g. "3/lastStage confirming", taking the name from
    // names[stage - 1]. Any other stage shows the status, or RunTexts::idle() when that is empty.
    if (stage >= 1 && stage <= BootMenuDialogue::lastStage)
        return tr("%1/%2 %3").arg(stage).arg(BootMenuDialogue::lastStage).arg(QLatin1String(names[stage - 1]));
    return status.isEmpty() ? RunTexts::idle() : status;
}

void StationsWindow::showRow(int index)
{
    Row &row = *m_rows[std::size_t(index)];
    if (row.station) {
        const Station::View &view = row.station->view();
        // A new result from the station replaces what the row said before.
        if (view.lastResult != row.noted) {
            row.noted = view.lastResult;
            setResult(row, view.lastResult, view.lastResult != RunTexts::updated());
        }
        m_table->item(index, AddressColumn)->setText(view.moduleAddress);
        const QString stage = stageText(view.stage, view.status);
        m_table->item(index, StageColumn)->setText(stage);
        m_table->item(index, StageColumn)->setToolTip(stage);
        m_table->item(index, UpdatedColumn)->setText(QString::number(view.updated));
        m_table->item(index, FailedColumn)->setText(QString::number(view.failed));
        // For example, 300 of 1200 bytes gives 300 * 1000 / 1200 = 250, a quarter of the bar. A
        // size of 0 or negative bytes means no download, so the bar is empty with no text.
        const bool downloading = view.bytes >= 0 && view.size > 0;
        row.progress->setValue(
            downloading ? int(std::clamp<qint64>(view.bytes * progressSteps / view.size, 0, progressSteps)) : 0);
        row.progress->setTextVisible(downloading);
        row.progress->setToolTip(downloading ? tr("%1 of %2 bytes").arg(view.bytes).arg(view.size) : QString());
    } else {
        // A row without a station keeps its explanation and shows a disabled, empty bar.
        m_table->item(index, AddressColumn)->setText(QStringLiteral("-"));
        m_table->item(index, StageColumn)->setText(RunTexts::idle());
        row.progress->setValue(0);
        row.progress->setTextVisible(false);
        row.progress->setEnabled(false);
    }
    QTableWidgetItem *result = m_table->item(index, ResultColumn);
    result->setText(row.result);
    result->setToolTip(row.result);
    result->setForeground(row.failed ? clRed : clGreen);
}

void StationsWindow::showTotals()
{
    // The window's totals are the sum over stations; rows without one add nothing.
    int updated = 0;
    int failed = 0;
    for (const auto &row : m_rows) {
        if (row->station) {
            updated += row->station->view().updated;
            failed += row->station->view().failed;
        }
    }
    m_lblTotals->setText(tr("Updated: %1    Failed: %2").arg(updated).arg(failed));
}

void StationsWindow::showRunState()
{
    // While any station runs, the firmware field and Start stay locked and only Stop works.
    const bool on = running();
    for (QWidget *widget : std::initializer_list<QWidget *>{m_edtFW, m_bbOpenFW, m_btnStart})
        widget->setEnabled(!on);
    m_btnStop->setEnabled(on);
}

void StationsWindow::setFirmware(const QString &path)
{
    m_edtFW->setText(QDir::toNativeSeparators(path));
    // The file name at the end of a long path is what the operator needs to see.
    m_edtFW->setCursorPosition(int(m_edtFW->text().size()));
}

void StationsWindow::bbOpenFWClick()
{
    // The dialog opens in the folder of the current entry when that folder exists. open() returns
    // at once.
    const QFileInfo current(m_edtFW->text().trimmed());
    if (!current.filePath().isEmpty() && current.dir().exists())
        m_od->setDirectory(current.dir());
    m_od->open();
}

void StationsWindow::btnStartClick()
{
    // A second Start during a run does nothing.
    if (running())
        return;
    // A port that would not open before may open now (an adapter plugged in since).
    bool anyOpen = false;
    for (int i = 0; i < int(m_rows.size()); ++i) {
        Row &row = *m_rows[std::size_t(i)];
        if (row.station) {
            // openPort comes first so every row's port is tried, not just those before the first
            // success.
            anyOpen = openPort(row) || anyOpen;
            showRow(i);
        }
    }
    // Nothing starts if no port is open.
    if (!anyOpen) {
        m_boxes->error(tr("No station's serial port is open: the table says why for each."));
        return;
    }
    const QString firmware = m_edtFW->text();
    // Every recorder is checked before the start. The first failure stops the whole Start, but
    // rows already passed keep the firmware path and access word set here.
    for (const auto &row : m_rows) {
        if (!row->station)
            continue;
        // All stations write to one records file: one that cannot be written is said at Start.
        if (const std::optional<QString> error = row->station->recorder().check()) {
            m_boxes->error(*error);
            return;
        }
        row->station->recorder().setFirmwarePath(firmware);
        // The access word is read from the settings at each Start.
        row->station->update().setAccessWord(ToolSettings::accessWord());
    }
    // All stations get the field's text as typed, untrimmed.
    m_stations->start(firmware);
    showRunState();
}

void StationsWindow::btnStopClick()
{
    m_stations->stop();
    showRunState();
}

// The last station's passes ended, by Stop or by errors of their own: the run is over for all,
// and the file server stops.
void StationsWindow::allEnded()
{
    // Stop is only needed when some run is still in progress.
    if (running())
        m_stations->stop();
    showRunState();
}

void StationsWindow::closeEvent(QCloseEvent *event)
{
    // The stop and the closing flags remain even when the close is refused.
    m_stations->stop();
    for (const auto &row : m_rows) {
        if (row->station)
            row->station->run().setClosing();
    }
    // The window stays open when any log could not be saved; the box has already said why.
    if (saveLogs())
        event->accept();
    else
        event->ignore();
}

// Each station's console since its last module began, as the main window saves its own at close:
// UpdateLog-PORT.txt. A port never opened said nothing and leaves no log.
bool StationsWindow::saveLogs()
{
    QStringList errors;
    QStringList ports;
    // The full port list, including rows without a station, goes to Station::logFileName with each
    // row's own port.
    for (const auto &row : m_rows)
        ports.append(row->port);
    for (const auto &row : m_rows) {
        if (!row->station || !row->everOpened)
            continue;
        const UpdateLog::Result saved = UpdateLog::saveAtClose(
            row->station->channel().capture(), UpdateLog::candidateDirectories(m_programDir),
            QDateTime::currentDateTime(), Station::logFileName(row->port, ports));
        if (!saved.ok)
            errors.append(saved.error);
    }
    if (!errors.isEmpty())
        m_boxes->error(errors.join(u'\n'));
    // True when no save failed, including when no row had a log to save.
    return errors.isEmpty();
}
