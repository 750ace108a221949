/*
 * Tells what happened to one environment across a group's hosts, as text or JSON. GroupStory puts
 * a HostStory on each host as an observer, and during the replay each collects the entries of its
 * host's lines that concern the environment. The writers then merge these lists into one order and
 * add each host's final record from its cache. So a GroupStory has to be made before the replay
 * and written after it, with the same group, as hosts are matched by index.
 */
#include "qrbreplay/group/GroupExplain.h"

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <climits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "QRBFunctionalityCore/QRBEnv.h"
#include "QRBTrace/QRBTraceTime.h"
#include "qrbreplay/replay/CacheReport.h"
#include "qrbreplay/replay/ReportJson.h"

namespace QRB {
namespace Replay {

// One host's entries, in its line order, with where each line stands in the
// group's merged order (HostReplay::see's rule).
class GroupStory::HostStory : public ReplayObserver {
 public:
  HostStory(const QRBEID& eid, std::size_t host_)
      : subject(eid), subjectText(eid.toString()), host(host_) {}

  void lineReplayed(const ReplayedLine& line) override {
    // This clock does not go back, and a line without a time takes it as it stands: times 10,
    // none, 8 give 10, 10, 10. Before the first time it is INT64_MIN, which sorts such lines to
    // the front.
    if (line.time) at = std::max(at, *line.time);
    found.clear();
    storyEntriesOf(line, subject, subjectText, found);
    for (StoryEntry& entry : found) {
      entries.push_back(Entry{at, host, line.number, line.time, std::move(entry)});
    }
  }

  std::vector<Entry> entries;

 private:
  QRBEID subject;
  std::string subjectText;
  std::size_t host;
  std::int64_t at = INT64_MIN;
  std::vector<StoryEntry> found;
};

namespace {

// Text that is not valid UTF-8 gets replacement characters; the default handler would throw in the
// middle of the output.
std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A host's name is printable already (an EID, or its file's shown name):
// escaping it again would show a file's name unlike the report does.
const std::string& hostLabel(const GroupReplay& group, std::size_t host) {
  return group.host(host).name();
}

}  // namespace

GroupStory::GroupStory(const QRBEID& eid, GroupReplay& group) : subject(eid) {
  for (std::size_t h = 0; h < group.hostCount(); ++h) {
    // The host gets a bare pointer and the story keeps ownership, so the story must live as long
    // as the hosts may call it. Each HostStory is on the heap, so growth of the vector does not
    // move it.
    hosts.push_back(std::make_unique<HostStory>(eid, h));
    group.host(h).addObserver(hosts.back().get());
  }
}

// Defined here, where HostStory is a complete type, as deleting through unique_ptr needs.
GroupStory::~GroupStory() = default;

std::vector<const GroupStory::Entry*> GroupStory::merged() const {
  std::vector<const Entry*> all;
  for (const auto& host : hosts) {
    // Pointers into the hosts' own vectors, good only until another line is replayed, which may
    // move the entries.
    for (const Entry& entry : host->entries) all.push_back(&entry);
  }
  // Each host's entries are in its order already; the sort is stable, so a
  // line's entries keep theirs.
  std::stable_sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) {
    // At equal times the lower host comes first, whatever the line numbers; within one host the
    // line number decides.
    return std::tie(a->at, a->host, a->line) < std::tie(b->at, b->host, b->line);
  });
  return all;
}

void GroupStory::writeTable(const GroupReplay& group, TimePrecision precision,
                            std::ostream& out) const {
  const std::string subjectText = subject.toString();
  const std::size_t count = group.hostCount();
  const std::vector<const Entry*> entries = merged();
  std::vector<std::string> labels;
  std::size_t width = 4;  // "HOST"
  for (std::size_t h = 0; h < count; ++h) {
    labels.push_back(hostLabel(group, h));
    width = std::max(width, labels.back().size());
  }
  const std::string hosts = std::to_string(count) + (count == 1 ? " host" : " hosts");
  if (entries.empty()) {
    out << "Story of " << subjectText << " on " << hosts << ": no host's trace line touched it\n";
  } else {
    out << "Story of " << subjectText << " on " << hosts << ":\n";
    LineTime lineTime(precision);
    std::set<std::pair<std::size_t, std::size_t>> lines;
    for (const Entry* entry : entries) {
      std::string time;
      if (entry->time) {
        lineTime.see(*entry->time);
        time = lineTime.text(*entry->time);
      }
      lines.emplace(entry->host, entry->line);
      out << storyTextLine(labels[entry->host] + ' ', entry->line, time, entry->entry);
    }
    out << entries.size() << (entries.size() == 1 ? " entry" : " entries") << " on " << lines.size()
        << (lines.size() == 1 ? " trace line.\n" : " trace lines.\n");
  }

  // The records side by side: the cache table's rows, each after its host.
  std::vector<QRBEnv> records;
  std::vector<bool> holds(count, false);
  for (std::size_t h = 0; h < count; ++h) {
    const boost::shared_ptr<QRBEnv> record = group.host(h).cache().getEnvCopy(subject);
    if (!record) continue;
    holds[h] = true;
    records.push_back(*record);
  }
  std::vector<std::string> rows;
  if (!records.empty()) {
    std::ostringstream table;
    printEnvTable(records, table);
    // The table is split into rows again to put a host in front of each. This counts on one
    // heading line, then one row per record in the order of records.
    std::istringstream in(table.str());
    for (std::string row; std::getline(in, row);) rows.push_back(row);
  }
  const auto padded = [width](const std::string& text) {
    // width is at least the size of each label and of the heading, so the subtraction does not
    // wrap below zero.
    return text + std::string(width + 2 - text.size(), ' ');
  };
  out << "Each host's record at the end:\n";
  if (!rows.empty()) out << padded("HOST") << rows[0] << '\n';
  std::size_t next = 1;
  std::size_t events = 0;
  std::size_t refused = 0;
  for (std::size_t h = 0; h < count; ++h) {
    events += group.host(h).summary().events;
    refused += group.host(h).summary().refused;
    // next moves only for a host that holds the environment: if hosts 0 and 2 of three do, they
    // get rows 1 and 2, and host 1 gets the text.
    out << padded(labels[h]) << (holds[h] && next < rows.size() ? rows[next++] : "not in its cache")
        << '\n';
  }
  out << events << (events == 1 ? " event" : " events") << " replayed on " << hosts << ", "
      << refused << (refused == 1 ? " line" : " lines") << " refused\n";
}

void GroupStory::writeJson(const GroupReplay& group, const GroupRefusals& refusals,
                           std::ostream& out) const {
  out << "{\n  \"kind\": \"group_explain\",\n  \"eid\": \"" << subject.toString()
      << "\",\n  \"story\": [";
  bool first = true;
  for (const Entry* entry : merged()) {
    // The default nlohmann object sorts its keys, so the order of these assignments does not show
    // in the output.
    nlohmann::json item = nlohmann::json::object();
    item["host"] = group.host(entry->host).name();
    item["line"] = entry->line;
    item["kind"] = entry->entry.kind;
    item["function"] =
        entry->entry.function ? nlohmann::json(*entry->entry.function) : nlohmann::json(nullptr);
    item["text"] = entry->entry.text;
    item["time"] =
        entry->time ? nlohmann::json(formatTraceTime(*entry->time)) : nlohmann::json(nullptr);
    out << (first ? "\n    " : ",\n    ") << dumped(item);
    first = false;
  }
  // Without entries first is still true, and the list closes as [] on one line.
  out << (first ? "" : "\n  ") << "],\n  \"records\": [";
  std::size_t events = 0;
  for (std::size_t h = 0; h < group.hostCount(); ++h) {
    const HostReplay& host = group.host(h);
    events += host.summary().events;
    const boost::shared_ptr<QRBEnv> record = host.cache().getEnvCopy(subject);
    nlohmann::json item = nlohmann::json::object();
    item["host"] = host.name();
    item["record"] = record ? envToJson(*record) : nlohmann::json(nullptr);
    out << (h == 0 ? "\n    " : ",\n    ") << dumped(item);
  }
  nlohmann::json listed = nlohmann::json::array();
  for (const GroupRefusal& refusal : refusals.listed) {
    listed.push_back({{"file", refusal.file}, {"line", refusal.line}, {"reason", refusal.reason}});
  }
  out << (group.hostCount() == 0 ? "" : "\n  ") << "],\n  \"refused_lines\": " << dumped(listed)
      << ",\n  \"events\": " << events << ",\n  \"refused\": " << refusals.count << "\n}\n";
}

}  // namespace Replay
}  // namespace QRB
