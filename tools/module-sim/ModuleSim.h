// SPDX-License-Identifier: MIT
// ModuleSim: a module's boot loader on a pseudo-terminal, for tests and the demo. It prints boot
// noise, shows its menu when the access word is typed, asks its questions with a line editor,
// downloads the named file with a real TFTP client from the given server while bound to the
// given device address, and reports whether the bytes match the firmware file. On request it
// fails the way real loaders do, for some of its modules or all of them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTextStream>

class Pty;
class QTimer;

class ModuleSim : public QObject
{
    Q_OBJECT
public:
    enum class Case { Mixed, Lower, Upper };
    enum class Client { Curl, TftpHpa };

    struct Options
    {
        QString link;      // where the serial device appears
        QString name;      // names this module in its reports, to tell several apart; may be empty
        QString firmware;  // what a download must match
        QString interface; // gets the typed device address; empty: leave addresses alone
        QByteArray accessWord = "kvrp";
        int modules = 1; // updates to play before leaving; 0: until stopped
        Case promptCase = Case::Mixed;
        QByteArray deviceDefault; // shown after "==:" and pre-filled in the editor
        QByteArray serverDefault;
        bool errChoose = false;     // the menu reports "ERR CHOOSE" instead of asking
        bool oddChunks = false;     // output in odd small chunks
        int slowMs = 0;             // pause before each output chunk
        bool vt100 = false;         // escape sequences in the output
        bool zeroByte = false;      // a zero byte in the boot noise
        bool silent = false;        // prints nothing at all
        bool noMenu = false;        // never shows the menu
        bool stallDownload = false; // asks for the file, then never fetches it
        Client client = Client::Curl;
        int nextModuleDelayMs = 1000;
        QString typedLog;        // every byte typed at the console is appended here
        QString printedLog;      // every byte printed on the console is appended here
        QList<int> scalerSilent; // scaler inputs (1 to 4) that never answer

        // Failures played by the modules in failModules (numbered from 1), or by all when empty.
        QList<int> failModules;
        bool mangleName = false;   // asks the server for the typed name with a character changed
        qint64 shortDownload = -1; // after a whole download, counts this many bytes; -1: the truth
        bool tftpError = false;    // refuses the download with an access violation
        int hangAfterStage = 0;    // stops answering once this stage's answer is typed; 0: never
    };

    // The dialogue's stages whose answer is typed at the module, as the tool numbers them.
    static constexpr int lastAnsweredStage = 6;

    explicit ModuleSim(Options options, QObject *parent = nullptr);
    ~ModuleSim() override;

    bool start(QString *error);
    int failures() const { return m_failures; }

signals:
    void done();

private:
    enum class State { AwaitingWord, Menu, Confirm, DeviceAddress, ServerAddress, FileName, Loading, Booted, Hung };

    void boot();
    void onTyped();
    void handle(char c);
    void ask(State state, const QByteArray &question, const QByteArray &prefill);
    void editLine(char c);
    void lineEntered();
    void download();
    void downloadFinished(int exitCode, const QString &output, const QString &file);
    void finishModule();
    bool failsHere() const;
    bool hangsAfter(int stage);
    void print(const QByteArray &text);
    void flushOutput();
    QByteArray prompt(const QByteArray &text) const;
    void report(const QString &line);
    void collectScalerLine(char c);
    void answerScaler(const QByteArray &line);

    Options m_options;
    Pty *m_pty = nullptr;
    QTimer *m_outputTimer = nullptr;
    QByteArray m_pending;    // output not yet written
    QByteArray m_typed;      // everything typed since the last word check
    QByteArray m_line;       // the line editor's buffer
    QByteArray m_scalerLine; // a unit command being typed outside the loader's questions
    QByteArray m_device;
    QByteArray m_server;
    QByteArray m_fileName; // the name asked of the server
    bool m_nameMangled = false;
    State m_state = State::AwaitingWord;
    int m_module = 0;
    int m_failures = 0;
    int m_chunkStep = 0;
    bool m_atLineStart = true; // the last byte printed ended a line
    qsizetype m_consumed = 0;
    QTextStream m_out{stdout};
};
