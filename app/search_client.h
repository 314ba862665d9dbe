// The window's side of a query: when a search runs, running the engine's
// search on a background thread so the window never waits, reading the
// answer into rows, keeping the last answer so that a change of the scope,
// the category buttons or the detail re-filters without the engine, and one
// "[Sorvanta] RefreshResults" timing line on standard error per refresh.
// Everything here lives on the UI thread except the body of the search
// thread, which owns only its copy of the request and the answer it builds;
// the answer comes back as a queued call carrying it by value.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/result_rows.h"

namespace sorvanta::app {

class MainWindow;

// Timings (whole milliseconds) and counts around one engine search.
struct ClientTiming {
    int64_t backend = 0;  // the engine call, wall time
    int64_t scan = 0;     // the engine's own search time
    int64_t json = 0;     // the engine's time writing the answer
    int64_t parse = 0;
    int64_t map = 0;
    int64_t project = 0;
    size_t inspected = 0;
    size_t matched = 0;
    size_t rowsParsed = 0;
    size_t rowsBuilt = 0;
};

struct RefreshTiming {
    int64_t clear = 0;
    int64_t search = 0;
    int64_t rebuild = 0;
    int64_t total = 0;
    size_t shown = 0;
    ClientTiming client;
};

// The debug line for one refresh, newline included, at most 767 UTF-16 units.
QString formatRefreshLine(const QString& query, const RefreshTiming& timing);

// What the search thread hands back.
struct SearchCompletion {
    uint64_t generation = 0;
    int64_t revision = 0;
    QString query;
    std::vector<ResultRow> allRows;
    std::vector<ResultRow> projectedRows;
    ClientTiming timing;
};

// The index as the window last saw it.
struct IndexView {
    bool ready = false;
    int64_t revision = 0;
};

class SearchClient : public QObject {
    Q_OBJECT
public:
    // Serves `window`: runs on its searchRequested and fills its results model.
    explicit SearchClient(MainWindow* window);

    // Starts a search, answers it from the cache, or clears the results.
    void launchSearch();
    // Applies a search thread's answer if no launch happened since.
    void onSearchDone(SearchCompletion completion);
    // Cancels any search, empties the list and forgets the cached answer.
    void clearResults();
    void invalidateResultCache();

    bool searching() const { return searching_; }
    // The rows the list shows (held by the list's model, not copied).
    const std::vector<ResultRow>& displayedRows() const;
    uint64_t generation() const { return launchGeneration_->load(); }
    bool cacheValid() const { return cache_.valid; }
    // Engine searches started so far (each engine case of launchSearch).
    int engineSearches() const { return engineSearches_; }

    // The index state a launch reads; the engine's own state by default.
    std::function<IndexView()> indexView;
    // Called with the number of shown rows after each change of the rows or
    // of `searching`; the status line follows it.
    std::function<void(size_t)> refreshStatus;
    // Starts one background read of sizes and dates for the rows on screen
    // that lack them, when the detail shown needs them; with a read already
    // out, asks for another once it is answered.
    void requestMetadata();
    // Makes the reads in flight stale (their rows are being replaced).
    void invalidateMetadata();
    // Metadata read threads started so far.
    int metadataReads() const { return metadataReads_; }

signals:
    // One refresh ended; `line` is what went to standard error.
    void refreshed(const QString& line);

private:
    struct Request {
        QPointer<SearchClient> target;
        std::shared_ptr<std::atomic<uint64_t>> currentGeneration;
        uint64_t generation = 0;
        int64_t revision = 0;
        QString query;
        QString scope;
        std::array<bool, 7> toggles{};
    };
    static void runSearch(Request request);
    // clearResults, with the list's timings.
    void dropRows(RefreshTiming& timing);
    // Replaces the list's rows, keeping the selected item and, for the same
    // query, the scroll position.
    void rebuildResultList(std::vector<ResultRow> rows, const QString& query, RefreshTiming& timing);
    void logRefresh(const QString& query, const RefreshTiming& timing);
    void notifyStatus();

    struct MetadataResult {
        int index = 0;
        QString sizeText, createdText, modifiedText, changedText;
    };
    void onMetadataDone(uint64_t generation, std::vector<MetadataResult> results);

    MainWindow* window_;
    std::atomic<uint64_t> metadataGeneration_{0};
    bool metadataRunning_ = false;  // UI thread only: the answer always comes back
    bool metadataRerun_ = false;
    int metadataReads_ = 0;
    // Shared with the search threads, which may outlive the client.
    std::shared_ptr<std::atomic<uint64_t>> launchGeneration_ = std::make_shared<std::atomic<uint64_t>>(0);
    bool searching_ = false;
    QString shownQuery_;  // the query whose rows the list shows
    struct Cache {
        bool valid = false;
        int64_t revision = 0;
        QString query;
        std::vector<ResultRow> rows;
        ClientTiming timing;
    } cache_;
    int engineSearches_ = 0;
};

}  // namespace sorvanta::app
