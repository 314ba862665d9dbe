#include "app/index_state.h"

#include <QMetaObject>
#include <QPointer>

#include "app/main_window.h"
#include "app/search_client.h"
#include "sorvanta/engine.h"

namespace sorvanta::app {

EngineSnapshot EngineSnapshot::read() {
    EngineSnapshot s;
    s.indexing = vesk_is_indexing();
    s.ready = vesk_is_index_ready();
    s.fileCount = uint64_t(std::max<int64_t>(0, vesk_indexed_file_count()));
    s.revision = uint64_t(std::max<int64_t>(0, vesk_index_revision()));
    s.lastError = QString::fromUtf8(vesk_last_error());
    return s;
}

QString statusTextFor(const EngineSnapshot& s, bool searching, bool sleeping, size_t shownRows) {
    if (!s.lastError.isEmpty()) return QStringLiteral("Index error: ") + s.lastError;
    if (searching) return QStringLiteral("Searching...");
    if (sleeping) return QStringLiteral("Sleeping...");
    if (s.indexing) return QStringLiteral("Indexing Progress ") + QString::number(s.fileCount);
    if (s.ready) return QStringLiteral("Matches ") + QString::number(qulonglong(shownRows));
    return QStringLiteral("Waiting for index...");
}

bool errorAsksForRights(const EngineSnapshot& s) {
    if (s.indexing || s.ready) return false;
    const QString error = s.lastError.toLower();
    return error.contains(QLatin1String("administrator")) || error.contains(QLatin1String("access denied")) ||
           error.contains(QLatin1String("unable to open volume"));
}

QString driveArgumentFor(const QString& scopeFolder) {
    return scopeFolder.isEmpty() ? QStringLiteral("C") : scopeFolder;
}

IndexState::IndexState(MainWindow* window, std::function<void()> elevate, std::function<bool()> isElevated)
    : QObject(window), window_(window), client_(window->searchClient()), elevate_(std::move(elevate)),
      isElevated_(std::move(isElevated)) {
    client_->indexView = [this] { return IndexView{snapshot_.ready, int64_t(snapshot_.revision)}; };
    client_->refreshStatus = [this](size_t shown) { refreshStatus(shown); };
    connect(&window->statusPollTimer, &QTimer::timeout, this, &IndexState::pollIndexState);
    connect(&window->sleepTimer, &QTimer::timeout, this, &IndexState::sleepIfHidden);
    connect(window, &MainWindow::indexingRequested, this, [this](bool keepRows) {
        // "Re-Index" only while no run is on, as the window last saw it.
        if (keepRows && snapshot_.indexing) return;
        startIndexing(keepRows);
    });
    connect(window, &MainWindow::shown, this, &IndexState::wake);
}

bool IndexState::queryIsBlank() const {
    for (QChar c : window_->searchBox()->text()) {
        if (!c.isSpace()) return false;
    }
    return true;
}

void IndexState::postIndexState() {
    // Queued like a posted message: handled once the current event is done.
    QMetaObject::invokeMethod(this, &IndexState::onIndexState, Qt::QueuedConnection);
}

void IndexState::refreshStatus(size_t shownRows) {
    const QString text = statusTextFor(snapshot_, client_->searching(), sleeping_, shownRows);
    if (text != window_->statusText()) window_->setStatusText(text);
    QAbstractButton* reindex = window_->reindexButton();
    if (reindex->isEnabled() == snapshot_.indexing) {
        reindex->setEnabled(!snapshot_.indexing);
        reindex->update();
    }
}

void IndexState::pollIndexState() {
    snapshot_ = EngineSnapshot::read();
    if (errorAsksForRights(snapshot_) && !(isElevated_ && isElevated_())) {
        if (!asking_ && snapshot_.lastError != askedForError_ && elevate_) {
            askedForError_ = snapshot_.lastError;
            asking_ = true;
            QPointer<IndexState> self(this);
            elevate_();
            if (!self) return;  // the window went with a relaunch
            asking_ = false;
        }
    } else if (snapshot_.lastError.isEmpty()) {
        askedForError_.clear();
    }
    postIndexState();
}

void IndexState::onIndexState() {
    const bool ready = snapshot_.ready;
    const uint64_t revision = snapshot_.revision;
    const bool changed = revision != 0 && revision != lastSeenRevision_;
    bool search = false;
    if (forceRefresh_) {
        search = true;
    } else if (ready) {
        search = !queryIsBlank() && (!wasReady_ || changed);
    }
    if (search && !forceRefresh_ && window_->resultsList()->isEditing()) {
        // New rows would close the rename editor under the user's hands:
        // the change stays unseen and is searched at the first poll after.
        refreshStatus(client_->displayedRows().size());
        return;
    }
    wasReady_ = ready;
    if (revision != 0) lastSeenRevision_ = revision;
    forceRefresh_ = false;
    if (search) {
        client_->launchSearch();
    } else {
        refreshStatus(client_->displayedRows().size());
    }
}

void IndexState::loadIndex() {
    if (snapshot_.indexing) return;
    // The engine restores the cached index of the scope first, ready at
    // once, and then indexes again behind it: a restored index is as old as
    // its file (no journal outlives the process that wrote it). The rows and
    // searches stay with the restored index until the run's result replaces
    // it, which the next poll sees as a new revision and searches again.
    const bool started = startEngineRun();
    const EngineSnapshot now = EngineSnapshot::read();
    if (now.ready) {
        snapshot_ = now;
        wasReady_ = true;
        forceRefresh_ = false;
        postIndexState();
        return;
    }
    // No cache fits: the run that started is a plain indexing run.
    beginRun(false);
    if (!started) noteFailedStart();
    postIndexState();
}

void IndexState::startIndexing(bool keepRows) {
    beginRun(keepRows);
    if (!startEngineRun()) noteFailedStart();
    postIndexState();
}

bool IndexState::startEngineRun() {
    driveArgument_ = driveArgumentFor(window_->scopeFolder());
    const QByteArray drive = driveArgument_.toUtf8();
    return vesk_start_indexing(drive.constData(), true, window_->scopeFolder().isEmpty());
}

void IndexState::beginRun(bool keepRows) {
    if (!keepRows) client_->clearResults();
    snapshot_.indexing = true;
    snapshot_.ready = false;
    snapshot_.fileCount = 0;
    snapshot_.lastError.clear();
    if (!keepRows) snapshot_.revision = 0;
    wasReady_ = false;
    forceRefresh_ = true;
}

void IndexState::noteFailedStart() {
    const EngineSnapshot now = EngineSnapshot::read();
    snapshot_.indexing = false;
    snapshot_.ready = now.ready;
    snapshot_.fileCount = now.fileCount;
    snapshot_.lastError = now.lastError;
}

void IndexState::sleepIfHidden() {
    if (sleeping_ || window_->isVisible()) return;
    if (snapshot_.indexing) {
        // An index is never unloaded during a run: look again in a minute.
        window_->sleepTimer.start(60000);
        return;
    }
    window_->sleepTimer.stop();
    client_->clearResults();
    vesk_unload_index();
    snapshot_ = EngineSnapshot::read();
    wasReady_ = false;
    forceRefresh_ = false;
    sleeping_ = true;
    refreshStatus(0);
}

void IndexState::wake() {
    if (!sleeping_) return;
    sleeping_ = false;
    loadIndex();
    if (!queryIsBlank()) {
        client_->launchSearch();
    } else {
        refreshStatus(client_->displayedRows().size());
    }
}

}  // namespace sorvanta::app
