// SPDX-License-Identifier: MIT
// UpdateRun: Start, Stop and the passes between them. Each pass refreshes the PC's identity,
// finds the module a free address once per run, and runs the boot-menu dialogue; passes follow
// one another until Stop. The window and the command line drive the same object and show what
// it reports; the operator's boxes go through the message-box seam.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class BootMenuDialogue;
class Clock;
class ClockTimer;
class MessageBoxes;
class ResendFailureBoxes;
class RunFlag;
class TftpServer;
namespace tftp {
struct Transfer;
}
namespace net {
class FreeAddressSearch;
class SharedAddressSearch;
class LocalIdentityRefresh;
struct LocalIdentityResult;
} // namespace net

class UpdateRun : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        RunFlag &run;
        BootMenuDialogue &dialogue;
        TftpServer &server;
        net::LocalIdentityRefresh &identity;
        net::FreeAddressSearch &search;
        MessageBoxes &boxes;
        Clock &clock;
    };

    explicit UpdateRun(Parts parts, QObject *parent = nullptr);
    ~UpdateRun() override;

    void setAccessWord(const QByteArray &word) { m_accessWord = word; }

    // One station of several: the file server is started and stopped by whoever holds the
    // stations (and shows its failed resends), and the module's address comes from the shared
    // search, reserved for this run until Stop. Set before Start.
    void shareWithStations(net::SharedAddressSearch &addresses);

    // The firmware as the file server must serve it: `firmwarePath` itself, or the file a link
    // stands for. Empty, after an information box, when there is no such file.
    static QString servedFirmware(const QString &firmwarePath, MessageBoxes &boxes);

    // Checks the firmware path, starts the file server on its folder and begins the passes.
    // False when the run did not start (the reason was shown).
    bool start(const QString &firmwarePath);
    void stop();
    // Looks up the PC's name and address; `then` follows when they are shown (or the lookup
    // failed and said so).
    void RefreshLocalIdentity(std::function<void(bool ok)> then = {});

    QString shownModuleAddress() const { return m_moduleShown; } // lblModuleIP
    QString shownLocalAddress() const { return m_localShown; }   // lblIP
    // The address the last search chose, kept while it is reused for module after module.
    QString ModuleAddress() const { return m_ModuleAddress; }
    int SpinnerStep() const { return m_spinnerStep; }
    bool passesRunning() const { return m_passing; }

    // Gives what to do about an error that ends Start or the passes (the file server, the PC's
    // address, ICMP, the console): the box then shows it below the error. The advisor hands its
    // advice, empty for none, to `give`, from the event loop. Unset: the box shows the error alone.
    using Give = std::function<void(const QString &advice)>;
    using Advisor = std::function<void(Give give)>;
    void setAdvisor(Advisor advisor) { m_advisor = std::move(advisor); }

signals:
    void statusChanged(const QString &caption); // lblStatus
    void progressShown(const QString &caption); // lblStatus, animated while a dialogue runs
    void moduleAddressChanged(const QString &address);
    void identityChanged(const QString &hostName, const QString &address);
    void moduleUpdated();
    // The module at `address` failed its update; the next pass follows the box's OK.
    void moduleFailed(const QString &address, const QString &reason);
    // No further pass follows: the run was stopped, the tool closes, or an error ended it (the
    // controls then stay as they are until Stop).
    void passesEnded();

private:
    void spinnerTick();
    // Ends the chain of passes under way: its pending steps and box answers are ignored.
    void abandonPasses();
    // `step` wrapped to run only while its chain of passes is the current one.
    template<typename Step>
    auto current(Step step)
    {
        return [this, chain = m_chain, step = std::move(step)](auto &&...args) {
            if (chain == m_chain)
                step(std::forward<decltype(args)>(args)...);
        };
    }
    void later(std::function<void()> step);
    void showIdentity(const net::LocalIdentityResult &result);
    void pass();
    void afterIdentity();
    void startDialogue();
    void dialogueFinished(bool updated);
    void downloadEnded(const tftp::Transfer &transfer);
    void failModule(const QString &reason);
    void nextPass();
    void fail(const QString &text);
    // The error box of a failed Start or pass, with the advisor's advice when there is one.
    void showError(const QString &text);
    void setStatus(const QString &caption);
    void setModuleShown(const QString &address);

    Parts m_parts;
    std::unique_ptr<ClockTimer> m_spinner; // the progress caption, every 100 ms of a dialogue
    std::unique_ptr<ResendFailureBoxes> m_resendBoxes;
    QByteArray m_accessWord; // the setting's default until set
    QString m_firmwarePath;
    QString m_moduleShown;
    QString m_localShown;
    QString m_ModuleAddress;
    int m_spinnerStep = 0;
    bool m_passing = false;
    bool m_searching = false; // a search runs; it cannot be called back, so Stop and Start wait for it
    quint64 m_chain = 0;      // the chain of passes whose steps may still act
    Advisor m_advisor;
    net::SharedAddressSearch *m_shared = nullptr; // set for one station of several
};
