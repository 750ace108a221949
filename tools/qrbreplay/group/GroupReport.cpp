/*
 * Writes the result of a finished group run, either as aligned text tables or as one JSON
 * document. Both forms read the same accessors of GroupReplay and so belong after its run. Rows
 * and list items come from callbacks that push them into a sink: a table runs its callback twice,
 * first to measure the columns and then to print, while the JSON writer prints each item as it
 * arrives. A disagreement carries only its environment, field and start, so the values shown are
 * looked up in every host's cache at the time of writing.
 */
#include "qrbreplay/group/GroupReport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "QRBTrace/QRBTraceTime.h"

namespace QRB {
namespace Replay {
namespace {

using Row = std::vector<std::string>;
using RowSink = std::function<void(const Row&)>;

constexpr char kNotHeld[] = "not held";

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The field's value on each host, or none where the host does not hold the
// environment.
std::vector<std::optional<std::string>> valuesOf(const GroupReplay& group, const QRBEID& env,
                                                 GroupField field, ValueStyle style) {
  // Indexed by host, one slot for each, since callers turn the index back into a host name. An
  // empty slot means the host lacks the environment, which stays distinct from a field whose text
  // is empty.
  std::vector<std::optional<std::string>> values;
  values.reserve(group.hostCount());
  for (std::size_t h = 0; h < group.hostCount(); ++h) {
    const boost::shared_ptr<QRBEnv> record = group.host(h).cache().getEnvCopy(env);
    if (!record) {
      values.emplace_back();
    } else {
      values.emplace_back(valueText(field, EnvFields::of(*record).value(field), style));
    }
  }
  return values;
}

std::string optionalTime(const std::optional<std::int64_t>& time, TimePrecision precision) {
  return time ? groupTableTime(*time, precision) : "-";
}

// Each cell but the last is padded to its column's width plus two spaces: with a width of 6, "ab"
// is followed by 6 spaces. A width must be no smaller than its cell, or the unsigned subtraction
// wraps round to a huge count; measuring the same rows beforehand ensures this. Sizes are in
// bytes.
void writeRow(const Row& row, const std::vector<std::size_t>& widths, std::ostream& out) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    line += row[i];
    if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out << line << '\n';
}

// Two passes over the rows: their widths, then the rows.
void writeTable(const Row& header, const std::function<void(const RowSink&)>& rows,
                std::ostream& out) {
  // One width per header cell, so a row may not have more cells than the header. The callback must
  // produce the same rows on both calls, because the second pass trusts the widths found by the
  // first. In exchange, no table is held in memory as a whole.
  std::vector<std::size_t> widths(header.size(), 0);
  const auto widen = [&widths](const Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  };
  widen(header);
  rows(widen);
  writeRow(header, widths, out);
  rows([&](const Row& row) { writeRow(row, widths, out); });
}

void hostRows(const GroupReplay& group, TimePrecision precision, const RowSink& sink) {
  for (std::size_t h = 0; h < group.hostCount(); ++h) {
    const HostReplay& host = group.host(h);
    const HostSummary& s = host.summary();
    std::string files;
    for (const std::string& file : s.files) files += (files.empty() ? "" : ", ") + file;
    // The cells stand in the order of the header given in printGroupTable; the two must change
    // together.
    sink({host.name(), files, std::to_string(s.lines), std::to_string(s.events),
          std::to_string(s.refused), optionalTime(s.firstTime, precision),
          optionalTime(s.lastTime, precision), std::to_string(s.environments)});
  }
}

// Gives one row for each distinct value of a disagreement, naming the hosts that have it. Hosts
// with values a, b, a give a row for a with the first and third host, then a row for b with the
// second.
void disagreementRows(const GroupReplay& group, const std::vector<OpenDisagreement>& open,
                      TimePrecision precision, const RowSink& sink) {
  for (const OpenDisagreement& d : open) {
    const auto values = valuesOf(group, d.env, d.field, ValueStyle::kTable);
    std::map<std::string, std::vector<std::size_t>> byValue;
    for (std::size_t h = 0; h < values.size(); ++h) {
      byValue[values[h] ? *values[h] : kNotHeld].push_back(h);
    }
    std::vector<std::pair<std::string, std::vector<std::size_t>>> sorted(byValue.begin(),
                                                                         byValue.end());
    // The value shared by the largest number of hosts comes first. The map has already ordered the
    // values by text and the sort is stable, so values with equally many hosts keep that order and
    // the output is the same from run to run.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a.second.size() > b.second.size();
    });
    // Only the first row of a disagreement names its environment, field and start; the rows below
    // leave those cells blank to read as one group.
    bool first = true;
    for (const auto& [value, hosts] : sorted) {
      std::string names;
      for (const std::size_t h : hosts) names += (names.empty() ? "" : ", ") + group.host(h).name();
      if (first) {
        sink({d.env.toString(), fieldName(d.field),
              d.since ? groupTableTime(*d.since, precision) : "-", value, names});
      } else {
        sink({"", "", "", value, names});
      }
      first = false;
    }
  }
}

// Counts the places where the environment differs from the one before, so the list must have equal
// environments next to each other, as GroupReplay::disagreements sorts it. Environments A, A, B
// give 2.
std::size_t environmentsOf(const std::vector<OpenDisagreement>& open) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (i == 0 || open[i].env != open[i - 1].env) ++count;
  }
  return count;
}

std::string dumped(const nlohmann::ordered_json& value) {
  // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
  // character; the default handler would throw in the middle of a half-written document.
  std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Indented twice more, as an item of a list of the document.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    // Line breaks inside string values are escaped by dump, so those found here are only the
    // layout's own. The search resumes just after the break, at the inserted spaces, and thus
    // moves on to the next one.
    text.insert(at + 1, "    ");
  }
  return text;
}

// JSON times keep the full text of formatTraceTime, whatever precision the tables use; a missing
// time becomes null.
nlohmann::ordered_json timeJson(const std::optional<std::int64_t>& time) {
  return time ? nlohmann::ordered_json(formatTraceTime(*time)) : nlohmann::ordered_json(nullptr);
}

// `"name": [` then each item from `items`, then `]`.
void writeList(
    const char* name,
    const std::function<void(const std::function<void(const nlohmann::ordered_json&)>&)>& items,
    std::ostream& out) {
  out << "  \"" << name << "\": [";
  bool first = true;
  items([&](const nlohmann::ordered_json& item) {
    out << (first ? "\n    " : ",\n    ") << dumped(item);
    first = false;
  });
  // An empty list closes on the same line, as []. No comma or line break follows, so the caller
  // writes the separator.
  out << (first ? "]" : "\n  ]");
}

}  // namespace

std::string groupTableTime(std::int64_t time, TimePrecision precision) {
  std::string text = formatTraceTime(time);  // 2026-12-25T12:00:00.125000000Z
  const std::size_t dot = text.find('.');
  const std::size_t digits = precision == TimePrecision::kSeconds        ? 0
                             : precision == TimePrecision::kMilliseconds ? 3
                             : precision == TimePrecision::kMicroseconds ? 6
                                                                         : 9;
  // Digits are cut off, not rounded. In the example above the dot is at 19, so milliseconds keep
  // 19 + 1 + 3 = 23 characters, giving 2026-12-25 12:00:00.125 after the T is replaced. The cut
  // also drops the Z at every precision, which relies on nine digits after the dot.
  text = text.substr(0, digits == 0 ? dot : dot + 1 + digits);
  text[text.find('T')] = ' ';
  return text;
}

std::string groupSummaryLine(const GroupReplay& group) {
  // Only disagreements still open count here; a group whose disagreements were all resolved is
  // reported as agreeing.
  if (group.disagreementCount() == 0) {
    const std::size_t hosts = group.hostCount();
    return plural(hosts, "host agrees", "hosts agree") + " on " +
           plural(group.environments(), "environment", "environments");
  }
  const std::vector<OpenDisagreement> open = group.disagreements();
  return plural(open.size(), "disagreement", "disagreements") + " on " +
         plural(environmentsOf(open), "environment", "environments");
}

void printGroupTable(const GroupReplay& group, TimePrecision precision, std::ostream& out) {
  writeTable(
      {"HOST", "FILES", "LINES", "EVENTS", "REFUSED", "FIRST TIME", "LAST TIME", "ENVIRONMENTS"},
      [&](const RowSink& sink) { hostRows(group, precision, sink); }, out);
  // Fetched once, as each call gathers and sorts a new list; both passes of the table then walk
  // the same one.
  const std::vector<OpenDisagreement> open = group.disagreements();
  if (!open.empty()) {
    out << "\nDisagreements:\n";
    writeTable(
        {"ENV", "FIELD", "SINCE", "VALUE", "HOSTS"},
        [&](const RowSink& sink) { disagreementRows(group, open, precision, sink); }, out);
  }
  if (group.resolvedCount() > 0) {
    out << "\nResolved disagreements:\n";
    writeTable(
        {"ENV", "FIELD", "FROM", "TO"},
        [&](const RowSink& sink) {
          // Visited afresh in each pass, so the resolved disagreements are walked twice rather
          // than collected.
          group.visitResolved([&](const ResolvedDisagreement& r) {
            sink({r.env.toString(), fieldName(r.field), groupTableTime(r.start, precision),
                  groupTableTime(r.end, precision)});
          });
        },
        out);
  }
  out << '\n' << groupSummaryLine(group) << '\n';
}

// The outer object is written by hand around the lists, so the commas between members are in the
// literals here. Unlike the tables, empty lists are still written, so every key is present.
void printGroupJson(const GroupReplay& group, const GroupRefusals& refusals, std::ostream& out) {
  out << "{\n  \"kind\": \"group\",\n";
  writeList(
      "hosts",
      [&](const auto& item) {
        for (std::size_t h = 0; h < group.hostCount(); ++h) {
          const HostReplay& host = group.host(h);
          const HostSummary& s = host.summary();
          nlohmann::ordered_json entry = nlohmann::ordered_json::object();
          entry["host"] = host.name();
          entry["files"] = s.files;
          entry["lines"] = s.lines;
          entry["events"] = s.events;
          entry["refused"] = s.refused;
          entry["first_time"] = timeJson(s.firstTime);
          entry["last_time"] = timeJson(s.lastTime);
          entry["environments"] = s.environments;
          item(entry);
        }
      },
      out);
  const std::vector<OpenDisagreement> open = group.disagreements();
  out << ",\n  \"environments\": " << group.environments()
      << ",\n  \"agree\": " << (open.empty() ? "true" : "false") << ",\n";
  writeList(
      "disagreements",
      [&](const auto& item) {
        for (const OpenDisagreement& d : open) {
          const auto values = valuesOf(group, d.env, d.field, ValueStyle::kJson);
          // Appended, not looked up: an ordered object finds a key by a
          // walk of its members, which for every host of a large group is a
          // walk of the group. The hosts' names are distinct (TraceScan.h).
          nlohmann::ordered_json byHost = nlohmann::ordered_json::object();
          auto& members = byHost.get_ref<nlohmann::ordered_json::object_t&>();
          members.reserve(values.size());
          for (std::size_t h = 0; h < values.size(); ++h) {
            // Appending does not check for an equal key, so two hosts of one name would yield a
            // repeated key in the object.
            members.emplace_back(group.host(h).name(), values[h]
                                                           ? nlohmann::ordered_json(*values[h])
                                                           : nlohmann::ordered_json(nullptr));
          }
          nlohmann::ordered_json entry = nlohmann::ordered_json::object();
          entry["env"] = d.env.toString();
          entry["field"] = fieldName(d.field);
          entry["values"] = std::move(byHost);
          entry["since"] = timeJson(d.since);
          item(entry);
        }
      },
      out);
  out << ",\n";
  writeList(
      "resolved_disagreements",
      [&](const auto& item) {
        group.visitResolved([&](const ResolvedDisagreement& r) {
          nlohmann::ordered_json entry = nlohmann::ordered_json::object();
          entry["env"] = r.env.toString();
          entry["field"] = fieldName(r.field);
          entry["start"] = formatTraceTime(r.start);
          entry["end"] = formatTraceTime(r.end);
          item(entry);
        });
      },
      out);
  out << ",\n";
  writeList(
      "refused_lines",
      [&](const auto& item) {
        for (const GroupRefusal& r : refusals.listed) {
          nlohmann::ordered_json entry = nlohmann::ordered_json::object();
          entry["file"] = r.file;
          entry["line"] = r.line;
          entry["reason"] = r.reason;
          item(entry);
        }
      },
      out);
  out << ",\n  \"refused\": " << refusals.count << "\n}\n";
}

}  // namespace Replay
}  // namespace QRB
