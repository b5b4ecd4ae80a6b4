#pragma once
// The processes holding files open on one mounted volume, as the open-files tool reported them.

#include <cstdint>
#include <string>
#include <vector>

namespace drivlet {

struct BusyProcess {
    std::int32_t pid = 0;            // always greater than 0
    std::string command;             // empty when the tool gave none
    std::vector<std::string> paths;  // each once, in order of first report

    friend bool operator==(const BusyProcess&, const BusyProcess&) = default;
};

struct BusyProcessReport {
    std::vector<BusyProcess> processes;  // in the tool's order, neither sorted nor merged
    bool limited = false;  // the tool failed or its output was cut: the list may be incomplete

    friend bool operator==(const BusyProcessReport&, const BusyProcessReport&) = default;
};

}  // namespace drivlet
