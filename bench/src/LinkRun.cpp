/*
 * Runs one tool once in the link's client namespace and decides whether the run counts. RunAcross
 * checks the exit, then nginx's log, then the bytes of the files, and records the first failure it
 * meets. Connections and protocols are kept for counted runs alone.
 */
#include "LinkRun.h"

#include <filesystem>

#include "SameBytes.h"
#include "Stats.h"

namespace bench {
namespace {

void Empty(const std::string& dir) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// Why the log does not show a 200 (or, for a tool that fetches ranges, a 206) for every
// expected file; empty when it does.
std::string MissingAnswer(
    const std::vector<peers::AccessEntry>& log, std::size_t from, const std::vector<Expected>& files) {
    // As a set, it takes several 206 answers for the ranges of one file as a single entry.
    std::set<std::string> answered;
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].status == 200 || log[i].status == 206) answered.insert(log[i].uri);
    }
    for (const Expected& file : files) {
        if (answered.count(file.uri) == 0) return "nginx logged no 200 or 206 for " + file.uri;
    }
    return {};
}

std::string WrongBytes(const std::vector<Expected>& files) {
    for (const Expected& file : files) {
        if (std::string failure = CompareFiles(file.source, file.output); !failure.empty()) {
            return file.output + ": " + failure;
        }
    }
    return {};
}

}  // namespace

double LinkSeries::MostConnections() const { return Maximum(connections); }

void RunAcross(const peers::EmulatedLink& link, const peers::LinkNginx& nginx, ChildCommand command,
    const std::vector<Expected>& files, const std::string& outputDir, std::chrono::milliseconds timeout, int round,
    LinkSeries& series) {
    Empty(outputDir);
    command.argv = link.InClient(command.argv);
    // Marks where this run's entries start: if 40 were logged before, its own begin at index 40.
    const std::size_t before = nginx.Accesses().size();
    const Usage usage = RunChild(command, timeout);
    const std::vector<peers::AccessEntry> log = nginx.Accesses();
    std::string failure = ExitFailure(usage);
    if (failure.empty()) failure = MissingAnswer(log, before, files);
    if (failure.empty()) failure = WrongBytes(files);
    // Must wait until WrongBytes has read the outputs.
    Empty(outputDir);
    Record(usage, failure, round, series.series);
    // Record comes first, so a failed run is still entered in the series.
    if (!failure.empty()) return;
    series.connections.push_back(static_cast<double>(peers::DistinctConnections(log, before)));
    for (std::size_t i = before; i < log.size(); ++i) series.protocols.insert(log[i].protocol);
}

}  // namespace bench
