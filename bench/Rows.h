// Each benchmark file turns its runs into rows of the table.
#pragma once

#include "bench/RunCollector.h"
#include "bench/Table.h"

namespace negauth::bench {

void AddBase64Rows(const RunCollector& runs, Table& table);

}  // namespace negauth::bench
