// The desktop window's search client over a million entries, side by side
// with its limits: the client's own work per refresh (reading the answer,
// building and filtering the rows, refilling the list: everything but the
// engine's search) under 10 ms at 5,000 hits or more, a category toggle
// that re-filters the cached answer under 1 ms, and the window process
// holding no more than the engine's index plus 20 MB.
//
// A million realistic paths (bench_paths.h) go straight into the engine's
// index; then the real window, on Qt's offscreen platform, with its search
// client and nothing else (no tray, no status poll of the indexing state),
// gets a query typed into its search box: letter by letter, each letter
// waiting for its refresh, with every category toggled on and off again
// after each refresh (several passes, medians reported: a busy machine
// preempts single clicks for milliseconds); then the whole query again at typing speed.
// The query is a common word of the names whose prefixes match far more
// than the window shows and whose whole word matches far fewer.
//
// Figures per refresh: the client's work from the debug line's whole
// milliseconds (parse + map + project + rebuild), and in microseconds as the
// bench measures it: the search thread's part re-run on the same answer
// (parse, rows, projection; median of 5) plus the UI thread's part, from
// the delivery of the answer to the refreshed signal. A toggle is timed as
// the whole click, which re-filters and refills the list before it returns.
// Ratios <= 1.0 are within the limit. Memory is the resident size before the
// QApplication exists (index installed) against after the typing, with
// where the growth went: pages of the libraries and fonts, the rows the
// client and the list hold, and freed heap the allocator keeps.
//
// Usage: window_bench [entries=1000000] [query] [passes=5] 2>/dev/null
// (standard error gets the window's debug line of every refresh). Built with
// -DSORVANTA_BENCH=ON -DSORVANTA_APP=ON, e.g.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANTA_BENCH=ON -DSORVANTA_APP=ON
//   ninja -C build-bench window_bench && build-bench/bench/window_bench 2>/dev/null
#include <malloc.h>

#include <QApplication>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/main_window.h"
#include "app/os_calls.h"
#include "app/result_rows.h"
#include "app/search_client.h"
#include "app/search_json.h"
#include "bench/bench_paths.h"
#include "sorvanta/engine.h"

using namespace sorvanta::app;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double refreshLimitMs = 10.0;
constexpr double toggleLimitMs = 1.0;
constexpr double memoryAllowanceMb = 20.0;
constexpr size_t manyHits = 5000;

double usBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double statusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == std::string(field) + ":") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        std::getline(in, key);
    }
    return 0;
}

// The most common word of the names (letters only, 6 to 10 of them) that
// still names fewer entries than the window shows.
std::string pickQuery(const std::vector<std::string>& paths) {
    std::unordered_map<std::string, size_t> counts;
    for (const auto& p : paths) {
        const size_t slash = p.rfind('/');
        std::string word;
        for (size_t i = slash + 1; i <= p.size(); ++i) {
            const char c = i < p.size() ? p[i] : '\0';
            if (std::isalpha(static_cast<unsigned char>(c))) {
                word += char(std::tolower(static_cast<unsigned char>(c)));
            } else {
                if (word.size() >= 6 && word.size() <= 10) ++counts[word];
                word.clear();
            }
        }
    }
    std::string best = "config";
    size_t bestCount = 0;
    for (const auto& [word, count] : counts) {
        if (count < 1000 && (count > bestCount || (count == bestCount && word < best))) {
            best = word;
            bestCount = count;
        }
    }
    return best;
}

// The numbers of one debug line.
struct Line {
    QString query;
    std::map<QString, long long> values;  // parse, map, project, rebuild, matched, shown, ...
    long long rowsParsed = 0;
    long long rowsBuilt = 0;
    long long operator[](const char* key) const {
        const auto it = values.find(QString::fromLatin1(key));
        return it == values.end() ? 0 : it->second;
    }
    long long clientMs() const { return (*this)["parse"] + (*this)["map"] + (*this)["project"] + (*this)["rebuild"]; }
};

Line readLine(const QString& text) {
    Line line;
    static const QRegularExpression queryPattern(QStringLiteral("query=\"(.*)\" total="));
    static const QRegularExpression valuePattern(QStringLiteral(" \\(?(\\w+)=(\\d+)(?:ms)?"));
    static const QRegularExpression rowsPattern(QStringLiteral("rows=(\\d+)->(\\d+)"));
    line.query = queryPattern.match(text).captured(1);
    for (auto it = valuePattern.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        line.values[m.captured(1)] = m.captured(2).toLongLong();
    }
    const auto rows = rowsPattern.match(text);
    line.rowsParsed = rows.captured(1).toLongLong();
    line.rowsBuilt = rows.captured(2).toLongLong();
    return line;
}

// Every refresh of the window, with the moment its signal came and the
// moment the last queued call to the application object (the search
// thread's answer) began to be delivered.
class RefreshRecorder : public QObject {
public:
    struct Refresh {
        Line line;
        Clock::time_point at;
        Clock::time_point delivered;
    };
    std::vector<Refresh> refreshes;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall) lastDelivery_ = Clock::now();
        return false;
    }
    void record(const QString& text) { refreshes.push_back({readLine(text), Clock::now(), lastDelivery_}); }
    // Waits for the refresh of `query` that comes after the first `seen`.
    const Refresh* waitFor(size_t seen, const QString& query) {
        const Refresh* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (size_t i = seen; i < refreshes.size() && !found; ++i) {
                    if (refreshes[i].line.query == query) found = &refreshes[i];
                }
                return found != nullptr;
            },
            120000);
        return found;
    }

private:
    Clock::time_point lastDelivery_;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One refresh of a typed prefix and the category toggles after it.
struct Sample {
    Line line;
    double uiUs = 0;              // answer delivered .. refreshed signal
    std::vector<double> toggleUs;  // per click: category i on (2i), off (2i+1)
    long long toggleRebuildMs = 0;
    bool toggleMissed = false;  // a click that did not re-filter at once, or reached the engine
};

struct Step {
    QString prefix;
    std::vector<Sample> samples;  // one per pass
    double threadUs = 0;          // parse + rows + projection, re-run on the same answer
};

// The search thread's part of the client on the engine's answer for
// `query`, outside the window: the median over `runs` of parse + rows +
// projection, in microseconds.
double threadPartUs(const QString& query, int runs) {
    const QByteArray utf8 = query.toUtf8();
    char* text = vesk_search_files_json(utf8.constData(), nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 2000, false,
                                        0xFFFFFFFFu);
    if (!text) return 0;
    const std::string answer(text);
    vesk_free_string(text);
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        const std::vector<JsonHit> hits = parseSearchResults(answer);
        std::vector<ResultRow> rows;
        rows.reserve(hits.size());
        for (const JsonHit& hit : hits) rows.push_back(buildResultRow(hit));
        const std::vector<ResultRow> projected = projectRows(rows, QString(), {});
        times.push_back(usBetween(start, Clock::now()));
    }
    return median(times);
}

double mallocUsedMb() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
    sorvanta::app::returnFreedMemoryPromptly();  // as the application does first thing
    const size_t wanted = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const int passes = argc > 3 ? std::max(1, std::stoi(argv[3])) : 5;

    std::string query;
    size_t storeBytes = 0;
    size_t entries = 0;
    {
        const auto paths = sorvanta::bench::collectPaths(wanted);
        entries = paths.size();
        query = argc > 2 && argv[2][0] ? argv[2] : pickQuery(paths);
        storeBytes = sorvanta::bench::installPaths(paths);
    }
    malloc_trim(0);  // the path list is gone: measure from the index alone
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
    const double rssIndex = statusMb("VmRSS");
    const double fileIndex = statusMb("RssFile");
    const double anonIndex = statusMb("RssAnon");
    const double storeMb = double(storeBytes) / (1024.0 * 1024.0);
    std::printf("entries %zu, index store %.1f MB, query \"%s\"%s, %d passes\n", entries, storeMb, query.c_str(),
                argc > 2 && argv[2][0] ? "" : " (the most common name word of 6-10 letters under 1,000 names)", passes);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    const double rssQt = statusMb("VmRSS");
    auto* window = new MainWindow;
    SearchClient* client = window->searchClient();
    RefreshRecorder recorder;
    application.installEventFilter(&recorder);
    QObject::connect(client, &SearchClient::refreshed, &recorder, [&](const QString& line) { recorder.record(line); });
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "window_bench: the window was never exposed\n");
        return 1;
    }
    const double rssWindow = statusMb("VmRSS");
    const QString fullQuery = QString::fromStdString(query);
    const auto typeAndWait = [&](const QString& text, int delayMs) -> const RefreshRecorder::Refresh* {
        const size_t seen = recorder.refreshes.size();
        QTest::keyClicks(window->searchBox(), text, Qt::NoModifier, delayMs);
        const auto* refresh = recorder.waitFor(seen, window->searchBox()->text());
        if (!refresh) std::fprintf(stderr, "window_bench: no refresh for \"%s\"\n", qPrintable(window->searchBox()->text()));
        return refresh;
    };

    // Letter by letter: each letter waits for its refresh (the 120 ms timer
    // and the engine), then every category is toggled on and off again.
    std::vector<Step> steps(size_t(fullQuery.size()));
    for (int pass = 0; pass < passes; ++pass) {
        window->clearButton()->click();  // empties the box and forgets the cached answer
        for (qsizetype n = 1; n <= fullQuery.size(); ++n) {
            const auto* refresh = typeAndWait(fullQuery.mid(n - 1, 1), 0);
            if (!refresh) return 1;
            Sample sample{refresh->line, usBetween(refresh->delivered, refresh->at), {}, 0, false};
            const int searchesBefore = client->engineSearches();
            for (int i = 0; i < categoryCount; ++i) {
                for (int flip = 0; flip < 2; ++flip) {
                    const size_t before = recorder.refreshes.size();
                    const auto start = Clock::now();
                    window->categoryButton(i)->click();
                    sample.toggleUs.push_back(usBetween(start, Clock::now()));
                    if (recorder.refreshes.size() == before + 1) {
                        sample.toggleRebuildMs = std::max(sample.toggleRebuildMs, recorder.refreshes.back().line["rebuild"]);
                    } else {
                        sample.toggleMissed = true;
                    }
                }
            }
            sample.toggleMissed = sample.toggleMissed || client->engineSearches() != searchesBefore;
            steps[size_t(n - 1)].prefix = fullQuery.left(n);
            steps[size_t(n - 1)].samples.push_back(std::move(sample));
        }
    }

    // At typing speed: 30 ms between letters, under the 120 ms timer, so
    // only the whole query reaches the engine.
    window->clearButton()->click();
    const size_t beforeFast = recorder.refreshes.size();
    const int searchesBeforeFast = client->engineSearches();
    const auto* fast = typeAndWait(fullQuery, 30);
    if (!fast) return 1;
    const double fastUiUs = usBetween(fast->delivered, fast->at);
    const Line fastLine = fast->line;
    QTest::qWait(300);  // let anything late arrive before counting
    const size_t fastRefreshes = recorder.refreshes.size() - beforeFast;
    const int fastSearches = client->engineSearches() - searchesBeforeFast;

    const double rssTyped = statusMb("VmRSS");
    const double fileTyped = statusMb("RssFile");
    const double anonTyped = statusMb("RssAnon");
    const double rssPeak = statusMb("VmHWM");
    // Where the growth went: freed heap the allocator kept (what trimming
    // returns), then the rows the client and the list hold at the first
    // letter (the most rows), as heap in use before and after clearing.
    malloc_trim(0);
    const double heapKept = rssTyped - statusMb("VmRSS");
    window->clearButton()->click();
    const auto* first = typeAndWait(fullQuery.left(1), 0);
    if (!first) return 1;
    const long long firstShown = first->line["shown"];
    const double withRows = mallocUsedMb();
    window->clearButton()->click();
    const double rowsMb = withRows - mallocUsedMb();

    // The search thread's part in microseconds, outside the window (after
    // the memory readings, so that it does not count there).
    for (Step& step : steps) step.threadUs = threadPartUs(step.prefix, 5);
    const double fastThreadUs = threadPartUs(fullQuery, 5);

    std::printf("\nletter by letter, median of %d passes (client = parse+map+project+rebuild from the debug line; "
                "bench = search thread's part re-run + UI thread's part; toggle = the slowest of the 14 category "
                "clicks, max = slowest single click)\n",
                passes);
    std::printf("%-12s %8s %11s %9s %6s %9s %6s %9s %6s %9s %7s\n", "prefix", "matched", "rows", "client ms",
                "x10ms", "bench us", "x10ms", "toggle us", "x1ms", "max us", "rebuild");
    double worstManyLine = -1, worstManyBench = -1, worstToggle = 0, maxToggle = 0;
    size_t mostMatched = 0;
    bool toggleMissed = false;
    for (const Step& s : steps) {
        std::vector<double> lineMs, uiUs, toggleMax;
        std::vector<std::vector<double>> perClick(2 * categoryCount);
        long long rebuild = 0;
        for (const Sample& sample : s.samples) {
            lineMs.push_back(double(sample.line.clientMs()));
            uiUs.push_back(sample.uiUs);
            for (size_t k = 0; k < sample.toggleUs.size(); ++k) {
                perClick[k].push_back(sample.toggleUs[k]);
                maxToggle = std::max(maxToggle, sample.toggleUs[k] / 1000.0 / toggleLimitMs);
            }
            toggleMax.push_back(*std::max_element(sample.toggleUs.begin(), sample.toggleUs.end()));
            rebuild = std::max(rebuild, sample.toggleRebuildMs);
            toggleMissed = toggleMissed || sample.toggleMissed;
        }
        double toggleUs = 0;
        for (const auto& clicks : perClick) toggleUs = std::max(toggleUs, median(clicks));
        const Line& line = s.samples.back().line;
        const double clientMs = median(lineMs);
        const double benchUs = s.threadUs + median(uiUs);
        const size_t matched = size_t(line["matched"]);
        mostMatched = std::max(mostMatched, matched);
        if (matched >= manyHits) {
            worstManyLine = std::max(worstManyLine, clientMs / refreshLimitMs);
            worstManyBench = std::max(worstManyBench, benchUs / 1000.0 / refreshLimitMs);
        }
        worstToggle = std::max(worstToggle, toggleUs / 1000.0 / toggleLimitMs);
        const QString rows = QStringLiteral("%1->%2").arg(line.rowsParsed).arg(line["shown"]);
        std::printf("%-12s %8zu %11s %9.0f %6.2f %9.0f %6.3f %9.0f %6.3f %9.0f %5lldms\n", qPrintable(s.prefix), matched,
                    qPrintable(rows), clientMs, clientMs / refreshLimitMs, benchUs, benchUs / 1000.0 / refreshLimitMs,
                    toggleUs, toggleUs / 1000.0 / toggleLimitMs, *std::max_element(toggleMax.begin(), toggleMax.end()),
                    rebuild);
    }
    std::printf("\nat typing speed (30 ms a letter): %zu refresh(es) and %d engine search(es) for \"%s\": matched %lld, "
                "shown %lld, client %lld ms, bench %.0f us\n",
                fastRefreshes, fastSearches, query.c_str(), fastLine["matched"], fastLine["shown"], fastLine.clientMs(),
                fastThreadUs + fastUiUs);

    std::printf("\nlimits (<= 1.0 is within):\n");
    if (worstManyLine < 0) {
        std::printf("  no prefix reached %zu hits (most %zu): give a shorter or more common query\n", manyHits,
                    mostMatched);
    } else {
        std::printf("  client work at >= %zu hits / 10 ms:  %.2f from the debug line, %.3f as timed by the bench\n",
                    manyHits, worstManyLine, worstManyBench);
    }
    std::printf("  category toggle re-filter / 1 ms:    %.3f (slowest single click %.3f)%s\n", worstToggle, maxToggle,
                toggleMissed ? "; a toggle did not re-filter the cached answer at once!" : "");
    // What the window process holds of its own: private memory. Pages of
    // the Qt libraries and fonts read from disk are shared with every other
    // program using them and are shown apart.
    std::printf("  private memory growth / 20 MB:       %.2f (RssAnon %.1f MB with the index -> %.1f MB after the typing)\n",
                (anonTyped - anonIndex) / memoryAllowanceMb, anonIndex, anonTyped);
    const double growth = rssTyped - rssIndex;
    std::printf("  resident growth / 20 MB:             %.2f (RSS %.1f MB with the index -> %.1f MB after the typing: "
                "QApplication +%.1f, window +%.1f, typing +%.1f; peak %.1f MB)\n",
                growth / memoryAllowanceMb, rssIndex, rssTyped, rssQt - rssIndex, rssWindow - rssQt,
                rssTyped - rssWindow, rssPeak);
    std::printf("    of the growth: libraries and fonts paged in %.1f MB; freed heap the allocator kept %.1f MB; "
                "rows held by the client and the list at %lld rows %.1f MB; the rest (Qt, the window) %.1f MB\n",
                fileTyped - fileIndex, heapKept, firstShown, rowsMb, growth - (fileTyped - fileIndex) - heapKept);
    std::printf("  whole process beyond the index / 20 MB: %.2f (%.1f MB RSS - %.1f MB index)\n",
                (rssTyped - storeMb) / memoryAllowanceMb, rssTyped, storeMb);

    delete window;
    return 0;
}
