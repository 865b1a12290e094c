// SPDX-License-Identifier: MIT
// Invariants: m_passing is true from Start until no further pass follows. Each Start begins a
// new chain of passes (m_chain); every step of a chain checks that it is still the current one,
// and then the run flag, before it acts, so a Start after Stop never meets the old chain's
// typing, pauses or boxes. The one exception is the address search, which cannot be called
// back: Stop lets it run out, and a Start meanwhile takes its result. A pass ends in nextPass(),
// which goes on only while the run is in progress and the tool not closing.
#include "workflow/UpdateRun.h"

#include "base/Clock.h"
#include "base/ClockTimer.h"
#include "base/MessageBoxes.h"
#include "net/FreeAddressSearch.h"
#include "net/LocalIdentityRefresh.h"
#include "net/SharedAddressSearch.h"
#include "platform/ToolSettings.h"
#include "tftp/TftpServer.h"
#include "tftp/Transfer.h"
#include "workflow/BootMenuDialogue.h"
#include "workflow/ResendFailureBoxes.h"
#include "workflow/RunFlag.h"
#include "workflow/RunTexts.h"

#include <QFileInfo>

namespace {

// Blanks and control characters, every byte below 33, at either end.
QString trimmedBelow33(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from).unicode() < 33)
        ++from;
    while (to > from && text.at(to - 1).unicode() < 33)
        --to;
    return text.mid(from, to - from);
}

} // namespace

UpdateRun::UpdateRun(Parts parts, QObject *parent)
    : QObject(parent), m_parts(parts), m_accessWord(ToolSettings::defaultAccessWord),
      m_moduleShown(RunTexts::noAddress()), m_localShown(RunTexts::noAddress()), m_ModuleAddress(RunTexts::noAddress())
{
    m_spinner = std::make_unique<ClockTimer>(m_parts.clock, std::chrono::milliseconds(100), this,
                                             [this] { spinnerTick(); });
    m_resendBoxes = std::make_unique<ResendFailureBoxes>(m_parts.server, m_parts.boxes);
    connect(&m_parts.dialogue, &BootMenuDialogue::started, this, [this] { m_spinner->start(); });
    connect(&m_parts.dialogue, &BootMenuDialogue::finished, this, &UpdateRun::dialogueFinished);
    connect(&m_parts.dialogue, &BootMenuDialogue::failed, this, &UpdateRun::fail);
    connect(&m_parts.dialogue, &BootMenuDialogue::moduleFailed, this, &UpdateRun::failModule);
    connect(&m_parts.server, &TftpServer::transferEnded, this, &UpdateRun::downloadEnded);
}

UpdateRun::~UpdateRun() = default;

void UpdateRun::setStatus(const QString &caption)
{
    emit statusChanged(caption);
}

void UpdateRun::setModuleShown(const QString &address)
{
    m_moduleShown = address;
    emit moduleAddressChanged(address);
}

void UpdateRun::shareWithStations(net::SharedAddressSearch &addresses)
{
    m_shared = &addresses;
    m_resendBoxes.reset();
}

QString UpdateRun::servedFirmware(const QString &firmwarePath, MessageBoxes &boxes)
{
    if (trimmedBelow33(firmwarePath).isEmpty()) {
        boxes.information(RunTexts::openFirmwareFirst());
        return {};
    }
    const QFileInfo file(firmwarePath); // as typed: a blank in front names another file
    if (!file.isFile()) {
        boxes.information(RunTexts::firmwareMissing(firmwarePath));
        return {};
    }
    // The file server gives out no link that leads out of its folder, so a link picked as the
    // firmware is served, and named to the module, as the file it stands for.
    return file.isSymLink() ? file.canonicalFilePath() : firmwarePath;
}

bool UpdateRun::start(const QString &firmwarePath)
{
    const QString served = servedFirmware(firmwarePath, m_parts.boxes);
    if (served.isEmpty())
        return false;
    if (m_shared) {
        if (!m_parts.server.isRunning()) {
            showError(tr("The file server is not running."));
            return false;
        }
    } else if (const auto error = m_parts.server.start(QFileInfo(served).absolutePath())) {
        showError(error->text());
        return false;
    }
    m_firmwarePath = served;
    m_parts.run.setInProgress(true);
    // The search cannot be called back; a Start while it still runs takes over its result.
    if (m_passing && m_searching)
        return true;
    abandonPasses();
    m_passing = true;
    later([this] { pass(); });
    return true;
}

void UpdateRun::stop()
{
    // Whatever the pass was doing ends here, but for a search: that one runs to its end
    // and then finds the run stopped.
    const bool ended = m_passing && !m_searching;
    if (ended) {
        abandonPasses();
        m_passing = false;
    }
    if (m_shared)
        m_shared->release(this);
    else
        m_parts.server.stop();
    m_parts.run.setInProgress(false);
    m_spinner->stop();
    setStatus(RunTexts::idle());
    setModuleShown(RunTexts::noAddress());
    if (ended)
        emit passesEnded();
}

void UpdateRun::abandonPasses()
{
    ++m_chain;
    m_parts.dialogue.abort();
}

void UpdateRun::later(std::function<void()> step)
{
    m_parts.clock.callAfter(std::chrono::milliseconds(0), this, current(std::move(step)));
}

void UpdateRun::spinnerTick()
{
    emit progressShown(RunTexts::progress(m_parts.dialogue.Stage(), m_spinnerStep));
    ++m_spinnerStep;
}

void UpdateRun::RefreshLocalIdentity(std::function<void(bool ok)> then)
{
    m_parts.identity.RefreshLocalIdentity([this, then = std::move(then)](const net::LocalIdentityResult &result) {
        showIdentity(result);
        if (then)
            then(!result.error);
    });
}

void UpdateRun::showIdentity(const net::LocalIdentityResult &result)
{
    if (result.error) {
        showError(result.error->text());
        return;
    }
    m_localShown = result.address;
    emit identityChanged(result.hostName, result.address);
}

void UpdateRun::pass()
{
    const quint64 chain = m_chain;
    m_parts.identity.RefreshLocalIdentity([this, chain](const net::LocalIdentityResult &result) {
        if (chain != m_chain)
            return;
        if (!m_parts.run.mayContinue())
            return nextPass();
        showIdentity(result);
        if (result.error) {
            m_passing = false;
            emit passesEnded();
            return;
        }
        afterIdentity();
    });
}

void UpdateRun::afterIdentity()
{
    // An address chosen earlier in this run is used again.
    if (m_moduleShown != RunTexts::noAddress())
        return startDialogue();
    setStatus(RunTexts::searching());
    m_searching = true;
    const quint64 chain = m_chain;
    auto found = [this, chain](const net::FreeAddressSearch::Result &result) {
        m_searching = false;
        if (chain != m_chain)
            return;
        // Stopped or closing while the search ran: neither its outcome nor the dialogue shows.
        if (!m_parts.run.mayContinue())
            return nextPass();
        if (result.error)
            return fail(result.error->text());
        m_ModuleAddress = result.address;
        if (!result.found) {
            setStatus(RunTexts::searchFailedStatus());
            m_parts.boxes.information(RunTexts::searchFailedMessage(), current([this] { nextPass(); }));
            return;
        }
        if (m_shared)
            m_shared->reserve(this, result.address);
        startDialogue();
    };
    if (m_shared)
        m_shared->find(this, m_localShown, std::move(found));
    else
        m_parts.search.FindFreeModuleAddress(m_localShown, std::move(found));
}

void UpdateRun::startDialogue()
{
    setStatus(RunTexts::idle());
    setModuleShown(m_ModuleAddress);
    m_parts.dialogue.RunBootMenuDialogue({m_accessWord, m_moduleShown.toLatin1(), m_localShown.toLatin1(),
                                          m_firmwarePath.toLocal8Bit(), QFileInfo(m_firmwarePath).size()});
}

// A download the module asked for that ends in an error fails the module, with the server's
// reason; the loader might never say so itself.
void UpdateRun::downloadEnded(const tftp::Transfer &transfer)
{
    using tftp::TransferResult;
    if (!m_parts.dialogue.isRunning() || m_parts.dialogue.Stage() < BootMenuDialogue::downloadStage)
        return;
    if (transfer.direction != tftp::Direction::Read
        || !transfer.peer.isEqual(QHostAddress(m_moduleShown), QHostAddress::TolerantConversion))
        return;
    if (transfer.result == TransferResult::Completed || transfer.result == TransferResult::InProgress
        || transfer.result == TransferResult::Restarted)
        return;
    m_parts.dialogue.abort();
    failModule(tr("the download of %1 ended: %2").arg(transfer.name, transfer.resultText()));
}

void UpdateRun::failModule(const QString &reason)
{
    m_spinner->stop();
    setStatus(RunTexts::moduleFailedStatus());
    // The box first, as after a success: a listener may end the run, and the address with it.
    const QString address = m_moduleShown;
    if (m_parts.run.closing())
        nextPass();
    else // the operator connects the next module, or tries this one again
        m_parts.boxes.error(RunTexts::moduleFailed(address, reason), current([this] { nextPass(); }));
    emit moduleFailed(address, reason);
}

void UpdateRun::dialogueFinished(bool updated)
{
    if (!updated)
        return nextPass();
    m_spinner->stop();
    setStatus(RunTexts::done());
    if (m_parts.run.closing()) {
        emit moduleUpdated();
        return nextPass();
    }
    // The next module waits for the operator's OK.
    m_parts.boxes.information(RunTexts::updated(), current([this] { nextPass(); }));
    emit moduleUpdated();
}

void UpdateRun::nextPass()
{
    if (m_parts.run.mayContinue())
        return later([this] { pass(); });
    m_passing = false;
    emit passesEnded();
}

void UpdateRun::showError(const QString &text)
{
    if (!m_advisor)
        return m_parts.boxes.error(text);
    m_advisor([this, text](const QString &advice) {
        m_parts.boxes.error(
            advice.isEmpty() ? text : text + QStringLiteral("\n\n") + RunTexts::benchAdvice() + u'\n' + advice);
    });
}

void UpdateRun::fail(const QString &text)
{
    showError(text);
    m_passing = false;
    emit passesEnded();
}
