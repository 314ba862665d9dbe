// A client that ends its process while the engine is busy: files change
// below `folder` all the time, an indexing run (or two at once) starts, a
// search loop runs, and main returns after a pause that the run number
// picks, so the process exits at every stage of indexing and of live
// updates. Run by exit_while_busy_test.cpp; exits 0 unless the exit fails.
//
// Usage: exit_while_busy_child <folder> <run number>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "sorvanta/engine.h"

namespace {

// Creates, renames and deletes files without end (a detached thread: the
// process ends under it).
void churn(std::string folder, unsigned seed) {
    for (unsigned i = seed;; ++i) {
        const std::string a = folder + "/churn-" + std::to_string(i % 64);
        const std::string b = a + ".renamed";
        std::ofstream(a) << i;
        ::rename(a.c_str(), b.c_str());
        if (i % 3 == 0) ::unlink(b.c_str());
    }
}

void searchForEver() {
    for (;;) {
        char* json = vesk_search_files_json("churn", "", 0, 0, 0, 0, 100, false, 0x7F);
        vesk_free_string(json);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string folder = argv[1];
    const unsigned run = static_cast<unsigned>(atoi(argv[2]));
    std::thread(churn, folder, run).detach();
    std::thread(searchForEver).detach();
    if (run % 4 == 1) {
        // Two runs at once, the first superseded by the second.
        std::thread([&] { vesk_start_indexing(folder.c_str(), true, false); }).detach();
    }
    vesk_start_indexing(folder.c_str(), true, false);
    if (run % 2 == 0) {
        // Into live updates first, then a little later.
        for (int i = 0; i < 2000 && !vesk_is_index_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds((run * 7919) % 20000));
    return 0;
}
