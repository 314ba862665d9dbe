// The window's side of the index: its own copy of the engine's state,
// refreshed every 500 ms, the status line and "Re-Index" drawn from that
// copy, re-running a visible query when the index changes, and the three ways
// the window drives the index: restoring the cached index (and bringing it up
// to date behind the rows it shows), starting an indexing run for the current
// scope, and unloading the index after the window has stayed hidden for a
// minute. UI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace sorvanta::app {

class MainWindow;
class SearchClient;

// The engine's state as the window last read it.
struct EngineSnapshot {
    bool indexing = false;
    bool ready = false;
    uint64_t fileCount = 0;
    uint64_t revision = 0;
    QString lastError;

    static EngineSnapshot read();
};

// The status line for a state, first match wins: an engine error, a search
// under way, sleeping, indexing (with its progress), ready (with the number
// of shown rows), else waiting.
QString statusTextFor(const EngineSnapshot& snapshot, bool searching, bool sleeping, size_t shownRows);

// True when the state says the index could not be built for lack of rights:
// nothing indexing or ready, and an error that names the missing rights.
bool errorAsksForRights(const EngineSnapshot& snapshot);

// The drive text given to the engine: the scope folder itself (an absolute
// path names the drive that holds it), or "C" (with every drive) without one.
QString driveArgumentFor(const QString& scopeFolder);

class IndexState : public QObject {
    Q_OBJECT
public:
    // Serves `window` and its search client: takes over their status line,
    // "Re-Index", the scope buttons' indexing, the poll and the sleep timer.
    // `elevate` runs the elevation consent procedure for the running window;
    // `isElevated` tells whether the process has the rights already.
    IndexState(MainWindow* window, std::function<void()> elevate, std::function<bool()> isElevated);

    // Restores the cached index of the current scope and brings it up to
    // date with an indexing run behind it; with no cache, starts indexing.
    void loadIndex();
    // Starts an indexing run for the current scope; keepRows for "Re-Index".
    void startIndexing(bool keepRows);
    // Timer 1: reads the engine's state and queues onIndexState.
    void pollIndexState();
    // Searches again when the index became ready or changed under a query.
    void onIndexState();
    // Timer 4: unloads the index while the window stays hidden.
    void sleepIfHidden();
    // The window is shown again: a sleeping index is restored.
    void wake();
    // Sets the status text and enables "Re-Index" exactly while no run is on.
    void refreshStatus(size_t shownRows);

    const EngineSnapshot& snapshot() const { return snapshot_; }
    bool sleeping() const { return sleeping_; }
    const QString& driveArgument() const { return driveArgument_; }

private:
    bool queryIsBlank() const;
    void postIndexState();
    // The window's side of a run that starts with nothing to show: the rows
    // go (unless kept), the copy says indexing and the next notice searches.
    void beginRun(bool keepRows);
    // Asks the engine to index the current scope (restoring its cache
    // first); false when the run could not start.
    bool startEngineRun();
    // The engine could not start the run: its state and reason.
    void noteFailedStart();

    MainWindow* window_;
    SearchClient* client_;
    std::function<void()> elevate_;
    std::function<bool()> isElevated_;
    EngineSnapshot snapshot_;
    bool sleeping_ = false;
    bool forceRefresh_ = false;
    bool wasReady_ = false;
    uint64_t lastSeenRevision_ = 0;
    QString driveArgument_;
    // The error that last led to the elevation question, so that one error
    // asks once rather than at every poll, and never while a question is open.
    QString askedForError_;
    bool asking_ = false;
};

}  // namespace sorvanta::app
