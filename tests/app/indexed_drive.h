// Indexes, with the real engine, the drive that holds a folder of a test
// (an absolute path names its drive) and waits until the index is ready,
// within a bound far beyond any real run.
#pragma once

#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "sorvanta/engine.h"

namespace sorvanta::app {

inline testing::AssertionResult indexDriveHolding(const std::string& folder) {
    if (!vesk_start_indexing(folder.c_str(), true, false))
        return testing::AssertionFailure() << "indexing did not start: " << vesk_last_error();
    for (int i = 0; i < 15000 && (vesk_is_indexing() || !vesk_is_index_ready()); ++i) QTest::qWait(20);
    if (!vesk_is_index_ready()) return testing::AssertionFailure() << "no index: " << vesk_last_error();
    return testing::AssertionSuccess();
}

}  // namespace sorvanta::app
