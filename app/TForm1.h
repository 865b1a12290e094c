// SPDX-License-Identifier: MIT
// TForm1: the tool's one window. It owns the widgets (laid out in TForm1.ui) and the core
// objects, and its handlers keep the names of the widgets and timers they serve (btnStartClick,
// Timer2Timer), each delegating in a few lines to the core's own words (see docs/ARCHITECTURE.md). Its seams, all
// handed in: the serial port list, the message boxes, the ICMP echo and the lookups of the PC's own name and address.
#pragma once

#include "platform/BenchAccess.h"
#include "workflow/ScalerCommands.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class BenchCheck;
class BootMenuDialogue;
class ConsoleChannel;
class MessageBoxes;
class QFileDialog;
class QLabel;
class QTimer;
class QtClock;
class RunDisplay;
class RunFlag;
class RunRecorder;
class SerialPort;
class SerialPortList;
class TftpServer;
class UpdateRun;
namespace net {
class FreeAddressSearch;
class IcmpEcho;
class LocalIdentity;
class LocalIdentityRefresh;
class TArPing;
} // namespace net

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    struct Seams
    {
        std::unique_ptr<SerialPortList> ports;
        std::unique_ptr<MessageBoxes> boxes;
        std::unique_ptr<net::IcmpEcho> echo;
        std::unique_ptr<net::LocalIdentity> identity;
        std::unique_ptr<BenchAccess> access; // the bench check after a failed Start; none: no check
        QString programDir;                  // where UpdateLog.txt goes first; empty: the program's directory
        QString localAddress;                // the operator's choice of the PC's address; empty: the rule's
        QString recordsPath; // where the records of the modules go; empty: the setting, else the data folder
    };

    explicit TForm1(Seams seams, QWidget *parent = nullptr);
    ~TForm1() override;

    static constexpr int clientWidth = 914;
    static constexpr int clientHeight = 313;
    static constexpr int outerHeightTerminalHidden = 340;
    static constexpr int outerHeightTerminalShown = 586;

    qint32 Ticks() const { return m_ticks; }
    bool Closing() const;
    QString ProgramDir() const { return m_programDir; }
    SerialPort &cpCOM() { return *m_port; }
    ConsoleChannel &channel() { return *m_channel; }
    RunFlag &runFlag() { return *m_run; }
    QFileDialog *od() const { return m_od; }
    net::TArPing &Probe() { return *m_probe; }
    TftpServer &Server() { return *m_server; }
    UpdateRun &updateRun() { return *m_update; }
    RunRecorder &recorder() { return *m_recorder; }
    BootMenuDialogue &dialogue() { return *m_dialogue; }

public slots:
    // False when the system's list could not be read; the list is then left as it was.
    bool RefreshPortList();
    void OpenSelectedPort();
    void Timer1Timer();
    void cbCOMListChange();
    void bbOpenFWClick();
    void sbDownClick();
    void sbUpClick();
    void btnStartClick();
    void btnStopClick();
    void Timer2Timer();
    void RefreshLocalIdentity();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    // The service pages' buttons; nothing else calls these.
    void btnGetSCVerClick();
    void btnResetAllSCClick();
    void btnVGAADCIn1Click();
    void btnUpdateSCFWIn1Click();

private:
    // lblCOMStatus: its text whole, growing over the free row where the text needs it.
    void showCOMStatus(const QString &text, const QColor &colour, const QString &reason = {});
    void runBenchCheck(const std::function<void(const QString &advice)> &give);

    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    bool FormClose();
    void setUpLook();
    void makeFileDialog();
    void startTimers();
    void connectControls();
    void setOuterHeight(int height);
    void showRunState(bool running);
    void fitScrollRange();
    void makeUpdateParts();
    void setUpStatusLine();
    void makeScalerParts();
    int clickedTag() const;
    QLabel *scalerLabel(ScalerCommands::Command command, int input) const;
    void showScalerLabel(ScalerCommands::Command command, int input, ScalerCommands::LabelState state,
                         const QString &caption);

    std::unique_ptr<Ui::TForm1> m_ui;
    Seams m_seams;
    QtClock *m_clock = nullptr;
    RunFlag *m_run = nullptr;
    SerialPort *m_port = nullptr;
    ConsoleChannel *m_channel = nullptr;
    BootMenuDialogue *m_dialogue = nullptr;
    TftpServer *m_server = nullptr;
    net::LocalIdentityRefresh *m_identity = nullptr;
    net::TArPing *m_probe = nullptr;
    net::FreeAddressSearch *m_search = nullptr;
    UpdateRun *m_update = nullptr;
    BenchCheck *m_check = nullptr;
    RunRecorder *m_recorder = nullptr;
    RunDisplay *m_display = nullptr;
    ScalerCommands *m_scaler = nullptr;
    QTimer *m_timer1 = nullptr;
    QTimer *m_timer2 = nullptr;
    QFileDialog *m_od = nullptr;
    int m_comStatusWidth = 0; // lblCOMStatus as laid out, for OK and short names
    qint32 m_ticks = 0;
    QString m_programDir;
    QString m_lastPortListError;
    bool m_shown = false;
};
