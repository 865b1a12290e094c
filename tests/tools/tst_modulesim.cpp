// SPDX-License-Identifier: MIT
// The simulated module run as several instances side by side: a simulator never takes over what
// already lies at its console link's path (another simulator's console, a file), so one started
// on a path in use leaves the other running and reachable; only a link whose device has gone, as
// after a simulator that was killed, is replaced.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

struct Sim
{
    QProcess process;

    Sim(const QString &link, const QString &firmware)
    {
        process.start(QStringLiteral(MODULE_SIM_PROGRAM), {QStringLiteral("--link"), link, QStringLiteral("--firmware"),
                                                           firmware, QStringLiteral("--modules"), QStringLiteral("0")});
    }
    ~Sim()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(2000);
        }
    }
    bool consoleUp()
    {
        return QTest::qWaitFor([&] { return process.readAllStandardOutput().contains("console at"); }, 10000);
    }
};

// Types the access word at the console behind `path` and waits for the boot menu it brings.
bool answers(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    QByteArray seen;
    const bool ok = ::write(fd, "kvrp", 4) == 4
                    && QTest::qWaitFor(
                        [&] {
                            char buffer[512];
                            const ssize_t n = ::read(fd, buffer, sizeof buffer);
                            if (n > 0)
                                seen.append(buffer, n);
                            return seen.contains("##### Boot menu #####");
                        },
                        5000);
    ::close(fd);
    return ok;
}

} // namespace

class TestModuleSim : public QObject
{
    Q_OBJECT
private slots:
    void aPathInUseIsNeverTakenOver_data();
    void aPathInUseIsNeverTakenOver();
    void aLinkWhoseDeviceHasGoneIsReplaced();
};

void TestModuleSim::aPathInUseIsNeverTakenOver_data()
{
    QTest::addColumn<bool>("simulator"); // what lies at the path: another simulator's console, or a file
    QTest::newRow("another simulator's console") << true;
    QTest::newRow("a file") << false;
}

void TestModuleSim::aPathInUseIsNeverTakenOver()
{
    QFETCH(bool, simulator);
    QTemporaryDir dir;
    const QString firmware = dir.filePath(QStringLiteral("image.bin"));
    const QString path = dir.filePath(QStringLiteral("ttyModule"));
    QFile file(firmware);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("firmware") == 8);
    file.close();

    std::unique_ptr<Sim> first;
    if (simulator) {
        first = std::make_unique<Sim>(path, firmware);
        QVERIFY(first->consoleUp());
    } else {
        QVERIFY(QFile::copy(firmware, path));
    }
    const QString before = QFileInfo(path).symLinkTarget();

    Sim second(path, firmware);
    QVERIFY(second.process.waitForFinished(10000));
    QCOMPARE(second.process.exitCode(), 2);
    const QByteArray said = second.process.readAllStandardError();
    QVERIFY2(said.contains("already exists"), said.constData());

    QCOMPARE(QFileInfo(path).symLinkTarget(), before);
    if (simulator) {
        QVERIFY(answers(path)); // the first simulator's console still works behind its link
        first.reset();
        QVERIFY(!QFileInfo(path).isSymLink()); // and it took its link away when it ended
    } else {
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("firmware"));
    }
}

void TestModuleSim::aLinkWhoseDeviceHasGoneIsReplaced()
{
    QTemporaryDir dir;
    const QString firmware = dir.filePath(QStringLiteral("image.bin"));
    const QString path = dir.filePath(QStringLiteral("ttyModule"));
    QFile file(firmware);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // What a killed simulator leaves behind.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));

    Sim sim(path, firmware);
    QVERIFY2(sim.consoleUp(), sim.process.readAllStandardError().constData());
    QVERIFY(QFileInfo(path).symLinkTarget().startsWith(QStringLiteral("/dev/")));
    QVERIFY(answers(path));
}

QTEST_MAIN(TestModuleSim)
#include "tst_modulesim.moc"
