#pragma once
// The flows the crash test kills: each runs the app's own code on a home
// folder against the service. `runFlow` is what the killed process runs;
// `checkAfterKill` is the next start: a fresh container on the same home that
// checks what was left, runs the flow to its end and checks the result.
//
// Flows: "version" (download, rebuild, extraction), "unpack" (a downloaded
// version's first extraction into a new scene folder), "take" (download and
// unpacking), "unzip" (a downloaded take's unpacking), "save" (a scene save
// to its delta upload), "cache" (a burst of database writes), "deltas" (a
// burst of live updates from the service's realtime channel, whose puts the
// cache's own thread commits in batches), "settings" (local settings and
// preferences writes).

#include <QString>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::crash {

struct FlowArgs {
    std::string flow;
    std::filesystem::path home;
    QString service;
    std::string token; // an ID token of the demo creator
    // A home where the flow ran to its end without a kill (for checks only).
    std::filesystem::path reference;
};

// The state the flow starts from, where it needs one (the save starts from an
// extracted version whose scene the user changed). Throws when it fails.
void prepareFlow(const FlowArgs& args);

// Runs the flow to its end; a write that must outlive a kill reports
// "wrote <n>" through `say` once it returned. Throws when the flow fails.
void runFlow(const FlowArgs& args, const std::function<void(const std::string&)>& say);

// The highest n of the "wrote <n>" lines of a run's output, or 0.
int lastWritten(std::string_view output);

// What a start after a kill finds (`written`: the run's last returned write),
// then the flow run to its end and its result. Answers every fault found.
std::vector<std::string> checkAfterKill(const FlowArgs& args, int written);

} // namespace qh::crash
