/*
 * Runs searches on background threads and puts their answers into the window's list. launchSearch
 * either empties the list, filters the cached rows again or starts runSearch, which queues its
 * answer back to onSearchDone to fill the cache and the list. Sizes and dates take a similar round
 * trip from requestMetadata to onMetadataDone. Each path has its own generation number, and an
 * answer carrying an old number is dropped. Metadata answers name rows by index, so their
 * generation must advance before the rows are replaced.
 */
#include "app/search_client.h"

#include <QCoreApplication>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <algorithm>

#include "app/item_metadata.h"
#include "app/main_window.h"
#include "sorvanta/engine.h"

namespace sorvanta::app {

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Empty text counts as blank too, since the loop finds nothing to object to.
bool isBlank(const QString& text) {
    for (QChar c : text) {
        if (!c.isSpace()) return false;
    }
    return true;
}

// The engine's answer for `query` as rows, with its timings. No filter of
// the engine is active: the scope and the categories are applied here.
std::vector<ResultRow> queryEngine(const QString& query, ClientTiming& timing) {
    // The reset keeps numbers of an earlier search from surviving when the engine reports no
    // timing or returns no text.
    timing = {};
    const QByteArray utf8 = query.toUtf8();
    const auto start = Clock::now();
    char* text = vesk_search_files_json(utf8.constData(), nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 2000, false,
                                        0xFFFFFFFFu);
    timing.backend = msSince(start);
    // The engine keeps this per thread: read it before any other search here.
    SearchTiming engine{};
    if (vesk_get_last_search_timing(&engine)) {
        timing.scan = engine.searchMs;
        timing.json = engine.jsonMs;
        timing.inspected = size_t(engine.scannedCount);
        timing.matched = size_t(engine.matchedCount);
    }
    std::vector<ResultRow> rows;
    // A null answer leaves the rows empty and the parse and map times at 0.
    if (text) {
        auto mark = Clock::now();
        // The hits hold their own strings, so the engine's text can be freed before the rows are
        // built from them.
        const std::vector<JsonHit> hits = parseSearchResults(text);
        timing.parse = msSince(mark);
        timing.rowsParsed = hits.size();
        vesk_free_string(text);
        mark = Clock::now();
        rows.reserve(hits.size());
        for (const JsonHit& hit : hits) rows.push_back(buildResultRow(hit));
        timing.map = msSince(mark);
    }
    timing.rowsBuilt = rows.size();
    return rows;
}

}  // namespace

QString formatRefreshLine(const QString& query, const RefreshTiming& t) {
    const ClientTiming& c = t.client;
    const QByteArray q = query.toUtf8();
    static constexpr char format[] =
        "[Sorvanta] RefreshResults query=\"%s\" total=%lldms clear=%lldms search=%lldms (backend=%lldms "
        "scan=%lldms json=%lldms parse=%lldms map=%lldms project=%lldms inspected=%zu matched=%zu rows=%zu->%zu) "
        "rebuild=%lldms shown=%zu\n";
    // One lambda serves both passes, so the measured length and the written text come from the
    // same format and arguments.
    const auto print = [&](char* out, size_t size) {
        return std::snprintf(out, size, format, q.constData(), (long long)t.total, (long long)t.clear,
                             (long long)t.search, (long long)c.backend, (long long)c.scan, (long long)c.json,
                             (long long)c.parse, (long long)c.map, (long long)c.project, c.inspected, c.matched,
                             c.rowsParsed, c.rowsBuilt, (long long)t.rebuild, t.shown);
    };
    const int needed = print(nullptr, 0);
    // The extra byte takes the terminating zero that snprintf writes. The resize below removes it
    // again, so it does not end up in the line.
    std::string buffer(size_t(needed) + 1, '\0');
    print(buffer.data(), buffer.size());
    buffer.resize(size_t(needed));
    QString line = QString::fromUtf8(buffer);
    // The line is capped at 767 units; a cut line still ends the line.
    if (line.size() > 767) {
        // 766 units plus the newline make 767. A line of 800 units keeps its first 766 and loses
        // its own newline, which is why one is appended.
        line.truncate(766);
        line.append(u'\n');
    }
    return line;
}

SearchClient::SearchClient(MainWindow* window) : QObject(window), window_(window) {
    indexView = [] { return IndexView{vesk_is_index_ready(), vesk_index_revision()}; };
    connect(window, &MainWindow::searchRequested, this, &SearchClient::launchSearch);
    // Sizing, scrolling and the list's keys bring other rows on screen.
    connect(window->resultsList(), &ResultsList::viewMoved, this, &SearchClient::requestMetadata);
}

// The running flag is left alone because the old thread will still answer. A requestMetadata call
// made meanwhile only sets the rerun flag, and the stale answer then starts the new read.
void SearchClient::invalidateMetadata() {
    ++metadataGeneration_;
    metadataRerun_ = false;
}

void SearchClient::requestMetadata() {
    QListView* list = window_ ? window_->resultsList() : nullptr;
    const int detail = window_ ? window_->detailSelector() : 2;
    ResultsModel* model = window_ ? window_->resultsModel() : nullptr;
    // Without a window the detail falls back to 2, which is not one of the values that lead to a
    // read.
    if (!list || !model || !(detail == 1 || detail == 3 || detail == 4 || detail == 5) || model->rows().empty()) return;
    // Only one read runs at a time. However many view changes arrive during it, they collapse into
    // a single follow-up from onMetadataDone.
    if (metadataRunning_) {
        metadataRerun_ = true;
        return;
    }
    // Both lower bounds of 1 matter: the row height is a divisor, and a viewport with no height
    // yet must still count as one row.
    const int rowHeight = std::max(1, resultRowHeight(window_->dpi()));
    const int perPage = std::max(1, std::max(0, list->viewport()->height()) / rowHeight);
    // A point just inside the top left corner finds the first visible row. Where no row lies
    // there, reading starts at row 0.
    const QModelIndex topIndex = list->indexAt(QPoint(1, 1));
    const size_t top = topIndex.isValid() ? size_t(topIndex.row()) : 0;
    // The read goes somewhat past the visible page. A 600 pixel viewport with 20 pixel rows gives
    // 30 per page and 38 rows to look at, while 10 per page is raised to the minimum of 37. The
    // end is clamped to the rows that exist.
    const size_t end = std::min(top + size_t(std::max(perPage + 8, 37)), model->rows().size());
    struct Item {
        int index;
        QString path;
        bool isDirectory;
    };
    std::vector<Item> items;
    for (size_t i = top; i < end; ++i) {
        const ResultRow& row = model->rows()[i];
        if (row.metadataLoaded || row.metadataRequested) continue;
        // Marking happens before the thread starts, so a later request that overlaps this range
        // does not read the same row twice.
        model->setMetadataRequested(int(i));
        items.push_back({int(i), row.fullPath, row.isDirectory});
    }
    // When the rows in range are all loaded or requested, no thread starts. This also ends the
    // chain of reruns.
    if (items.empty()) return;
    metadataRunning_ = true;
    ++metadataReads_;
    const uint64_t generation = metadataGeneration_.load();
    // The thread gets copies of the paths and never touches the model. The target pointer is only
    // tested and followed in the queued call, which runs on the application object's thread.
    std::thread([target = QPointer<SearchClient>(this), generation, items = std::move(items)] {
        std::vector<MetadataResult> results;
        results.reserve(items.size());
        for (const Item& item : items) {
            const ItemMetadata m = readItemMetadata(item.path, item.isDirectory);
            results.push_back({item.index, m.sizeText, m.createdText, m.modifiedText, m.changedText});
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // The shared pointer lets the queued lambda be copied without copying the results.
        auto answer = std::make_shared<std::vector<MetadataResult>>(std::move(results));
        QMetaObject::invokeMethod(
            app,
            [target, generation, answer] {
                if (target) target->onMetadataDone(generation, std::move(*answer));
            },
            Qt::QueuedConnection);
    }).detach();
}

void SearchClient::onMetadataDone(uint64_t generation, std::vector<MetadataResult> results) {
    // Cleared for a stale answer as well, otherwise no further read could start after an
    // invalidation.
    metadataRunning_ = false;
    if (generation == metadataGeneration_.load()) {
        ResultsModel* model = window_->resultsModel();
        for (MetadataResult& r : results) {
            if (r.index < 0 || size_t(r.index) >= model->rows().size()) continue;
            // The row is copied, completed and written back whole, so its name, path and category
            // stay as they were.
            ResultRow row = model->rows()[size_t(r.index)];
            row.sizeText = std::move(r.sizeText);
            row.createdText = std::move(r.createdText);
            row.modifiedText = std::move(r.modifiedText);
            row.changedText = std::move(r.changedText);
            row.metadataLoaded = true;
            row.metadataRequested = false;
            model->updateRow(r.index, row);
        }
    }
    // The flag is reset before the call, so one recorded request leads to one new read.
    if (std::exchange(metadataRerun_, false)) requestMetadata();
}

void SearchClient::launchSearch() {
    if (!window_ || !window_->resultsList()) return;
    window_->typingTimer.stop();
    // The number advances before the branches below, so clearing the list or answering from the
    // cache also makes the answer of a running search stale.
    const uint64_t generation = ++*launchGeneration_;
    const QString query = window_->searchBox()->text();
    const IndexView index = indexView ? indexView() : IndexView{};
    const QString scope = window_->scopeFolder();
    // Scope and toggles are copied here on the UI thread because the search thread must not ask
    // the window for them.
    std::array<bool, 7> toggles{};
    for (int i = 0; i < 7; ++i) toggles[size_t(i)] = window_->categoryOn(i);

    if (query.isEmpty() || isBlank(query) || !index.ready) {
        RefreshTiming timing;
        dropRows(timing);
        notifyStatus();
        timing.total = timing.rebuild;
        logRefresh(query, timing);
        return;
    }
    // Scope and toggles are not part of the cache key: the cache holds the unfiltered rows, and
    // projectRows applies both anew. A changed index revision forces a new engine search even for
    // the same query.
    if (cache_.valid && cache_.revision == index.revision && cache_.query == query) {
        // A search for another query may still be running. onSearchDone will drop its answer
        // before it reaches the flag, so the flag has to be cleared here.
        searching_ = false;
        invalidateMetadata();
        RefreshTiming timing;
        // The log repeats the engine figures of the search that filled the cache. The search time
        // stays 0 and the total counts only the rebuild.
        timing.client = cache_.timing;
        rebuildResultList(projectRows(cache_.rows, scope, toggles), query, timing);
        notifyStatus();
        requestMetadata();
        timing.total = timing.rebuild;
        logRefresh(query, timing);
        return;
    }
    // Cancelling first shortens the time the new thread may wait for its turn in runSearch.
    vesk_cancel_search();
    searching_ = true;
    notifyStatus();  // the old rows stay until the answer arrives
    ++engineSearches_;
    Request request{QPointer<SearchClient>(this), launchGeneration_, generation, index.revision, query, scope, toggles};
    std::thread(&SearchClient::runSearch, std::move(request)).detach();
}

void SearchClient::runSearch(Request request) {
    SearchCompletion completion;
    completion.generation = request.generation;
    completion.revision = request.revision;
    completion.query = request.query;
    {
        // Every engine search supersedes the ones running, so an older
        // thread that reached the engine late would empty the newest
        // answer. The client's searches therefore take turns, and a thread
        // whose launch is no longer the newest skips the engine.
        static std::mutex turn;
        std::lock_guard<std::mutex> lock(turn);
        // A skipped thread still posts its completion, with no rows. onSearchDone discards it
        // because its generation is no longer the newest.
        if (request.currentGeneration->load() == request.generation)
            completion.allRows = queryEngine(request.query, completion.timing);
    }
    const auto mark = Clock::now();
    // Filtering runs after the lock is released, so the next search need not wait for it.
    completion.projectedRows = projectRows(completion.allRows, request.scope, request.toggles);
    completion.timing.project = msSince(mark);
    // The answer travels by value to the UI thread, where the client is
    // looked up again: it may be gone by then.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto answer = std::make_shared<SearchCompletion>(std::move(completion));
    QMetaObject::invokeMethod(
        app,
        [target = std::move(request.target), answer] {
            if (target) target->onSearchDone(std::move(*answer));
        },
        Qt::QueuedConnection);
}

void SearchClient::onSearchDone(SearchCompletion completion) {
    if (completion.generation != launchGeneration_->load()) return;  // a newer launch happened
    // Only the newest launch gets this far, so an outdated answer cannot end the searching state
    // of the launch that replaced it.
    searching_ = false;
    cache_.valid = true;
    cache_.revision = completion.revision;
    cache_.query = completion.query;
    // The unfiltered rows are cached, so a later scope or category change can bring back rows that
    // the present filter hides.
    cache_.rows = completion.allRows;
    cache_.timing = completion.timing;
    invalidateMetadata();
    RefreshTiming timing;
    timing.client = completion.timing;
    const ClientTiming& c = completion.timing;
    // The scan and json times are left out because they lie within the backend time. Backend 40,
    // parse 5, map 3 and project 2 give 50.
    timing.search = c.backend + c.parse + c.map + c.project;
    rebuildResultList(std::move(completion.projectedRows), completion.query, timing);
    notifyStatus();
    requestMetadata();
    timing.total = timing.search + timing.rebuild;
    logRefresh(completion.query, timing);
}

void SearchClient::clearResults() {
    RefreshTiming ignored;
    dropRows(ignored);
}

void SearchClient::dropRows(RefreshTiming& timing) {
    vesk_cancel_search();
    searching_ = false;
    invalidateMetadata();
    // Without this, a later launch of the same query at the same revision would be answered from
    // the dropped rows.
    invalidateResultCache();
    rebuildResultList({}, QString(), timing);
}

void SearchClient::invalidateResultCache() { cache_ = Cache{}; }

const std::vector<ResultRow>& SearchClient::displayedRows() const { return window_->resultsModel()->rows(); }

void SearchClient::rebuildResultList(std::vector<ResultRow> rows, const QString& query, RefreshTiming& timing) {
    const auto start = Clock::now();
    ResultsModel* model = window_->resultsModel();
    QListView* list = window_->resultsList();
    // A refresh must not take the user's place away: the selected item stays
    // selected while it is listed, and the same query keeps its scroll
    // position (the index changes under a visible query several times a
    // second on a busy disk).
    QString selectedPath;
    // The selection and the scroll position must be read before the model is emptied, which takes
    // the selected row away.
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    if (!selected.isEmpty() && size_t(selected.first().row()) < model->rows().size())
        selectedPath = model->rows()[size_t(selected.first().row())].fullPath;
    // An empty query never counts as the same one, so a list that was cleared in between does not
    // get an old scroll position back.
    const bool sameQuery = !query.isEmpty() && query == shownQuery_;
    const int scroll = list->verticalScrollBar()->value();

    model->setRows({});
    // The clear time is also contained in the rebuild time, as both are measured from the same
    // start.
    timing.clear = msSince(start);
    model->setRows(std::move(rows));
    shownQuery_ = query;
    // The item is found again by its full path because its row number may have changed. If it is
    // no longer listed, nothing is selected here.
    if (!selectedPath.isEmpty()) {
        const std::vector<ResultRow>& now = model->rows();
        for (size_t i = 0; i < now.size(); ++i) {
            if (now[i].fullPath == selectedPath) {
                list->selectionModel()->setCurrentIndex(model->index(int(i)), QItemSelectionModel::ClearAndSelect);
                break;
            }
        }
    }
    // The scroll position is restored last, since making a row current can itself scroll the view.
    if (sameQuery) list->verticalScrollBar()->setValue(scroll);
    timing.shown = model->rows().size();
    timing.rebuild = msSince(start);
}

void SearchClient::logRefresh(const QString& query, const RefreshTiming& timing) {
    const QString line = formatRefreshLine(query, timing);
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    emit refreshed(line);
}

// The count is that of the rows on display, so at the start of a search it still describes the old
// rows. The callback is optional.
void SearchClient::notifyStatus() {
    if (refreshStatus) refreshStatus(displayedRows().size());
}

}  // namespace sorvanta::app
