// SPDX-License-Identifier: MIT
// StationsWindow: several modules updated at once, one station per serial port (Stations, in
// workflow/). A table shows a row per port: the port, the module's address, the stage, the
// download's progress, the updated and failed counters and the last result; one firmware field
// and one Start and Stop serve all stations. A station's own boxes close at once (the station
// notes their text as its last result), so no module waits for the operator's OK; what concerns
// all stations (the firmware, the file server, the records file) shows in the window's boxes.
// Its seams, all handed in: the message boxes, the ICMP echo, the lookups of the PC's own name
// and address, and the clock.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class Clock;
class MessageBoxes;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class Station;
class Stations;
namespace net {
class IcmpEcho;
class LocalIdentity;
} // namespace net

class StationsWindow : public QWidget
{
    Q_OBJECT
public:
    struct Seams
    {
        std::unique_ptr<MessageBoxes> boxes;                    // the window's boxes, for what concerns all stations
        std::function<std::unique_ptr<net::IcmpEcho>()> echoes; // one for each station's address search
        std::unique_ptr<net::LocalIdentity> identity;
        Clock *clock = nullptr; // none: the window keeps real time itself
        QString localAddress;   // the operator's choice of the PC's address; empty: the rule's
        QString recordsPath;    // where the records go; empty: the setting, else the data folder
        QString programDir;     // where the console logs go first at close; empty: the program's directory
    };

    enum Column {
        PortColumn,
        AddressColumn,
        StageColumn,
        ProgressColumn,
        UpdatedColumn,
        FailedColumn,
        ResultColumn,
        ColumnCount
    };

    // A row per port, in the order given; each port is opened at once.
    StationsWindow(const QStringList &ports, Seams seams, QWidget *parent = nullptr);
    ~StationsWindow() override;

    Stations &stations() { return *m_stations; }
    // The station of `row`; nullptr where the port has none (named twice, or one port too many).
    Station *station(int row) const;
    QFileDialog *od() const { return m_od; }
    // Whether any station's run is in progress.
    bool running() const;

    // What the stage column says: the dialogue's stage while one runs, else the status caption.
    static QString stageText(int stage, const QString &status);

public slots:
    void setFirmware(const QString &path);
    void bbOpenFWClick();
    void btnStartClick();
    void btnStopClick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Row;

    void setUpLook();
    void addRow(const QString &port);
    void fitTable();
    void connectStation(int index);
    // Opens the row's port where it is closed; false when it stays closed (the row says why).
    bool openPort(Row &row);
    void setResult(Row &row, const QString &text, bool failed);
    void showRow(int index);
    void showTotals();
    void showRunState();
    void allEnded();
    bool saveLogs();

    std::unique_ptr<MessageBoxes> m_boxes;
    Clock *m_clock = nullptr;
    std::vector<std::unique_ptr<Row>> m_rows;
    // After the rows: the stations use the rows' boxes, and go first.
    std::unique_ptr<Stations> m_stations;
    QString m_programDir;
    QLineEdit *m_edtFW = nullptr;
    QPushButton *m_bbOpenFW = nullptr;
    QPushButton *m_btnStart = nullptr;
    QPushButton *m_btnStop = nullptr;
    QLabel *m_lblIP = nullptr;
    QLabel *m_lblTotals = nullptr;
    QTableWidget *m_table = nullptr;
    QFileDialog *m_od = nullptr;
};
