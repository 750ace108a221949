// The floor of reading a trace: one simdjson On-Demand pass over a line that
// visits every value (every text and number read, every array and object
// walked; names are stepped over as the parser leaves them), into nothing.
// It is what reading the JSON of a line costs at the least, and what the
// replay is compared with, by the TraceLines/Floor rows and by
// qrb_trace_floor, the same pass as a program of its own.
//
//   QRBBench::TraceFloor floor;
//   for (std::string line; std::getline(in, line);) {
//     if (!floor.read(line)) ...;  // not JSON, or not an object
//   }
//
// Built without NDEBUG, simdjson runs development checks that make it about
// 2.5 times slower: the floor is only meaningful in an optimised build with
// NDEBUG (the benchmarks' build is one, and qrb_trace_floor always is).
//
// The functions are in an unnamed namespace so that each program has them
// as its own: the compiler then passes the parser's values in registers, as
// a reader written for speed would (with external linkage it passes them
// through memory, and the pass takes twice as long).
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace QRBBench {
namespace {

namespace floorjson = simdjson::ondemand;

simdjson::error_code visitValue(floorjson::value value, std::uint64_t& sink);

simdjson::error_code visitObject(floorjson::object object, std::uint64_t& sink) {
  for (auto member : object) {
    floorjson::field field;
    SIMDJSON_TRY(std::move(member).get(field));
    sink += static_cast<unsigned char>(*field.key().raw());
    SIMDJSON_TRY(visitValue(field.value(), sink));
  }
  return simdjson::SUCCESS;
}

simdjson::error_code visitValue(floorjson::value value, std::uint64_t& sink) {
  floorjson::json_type type;
  SIMDJSON_TRY(value.type().get(type));
  switch (type) {
    case floorjson::json_type::object: {
      floorjson::object object;
      SIMDJSON_TRY(value.get_object().get(object));
      return visitObject(object, sink);
    }
    case floorjson::json_type::array: {
      floorjson::array array;
      SIMDJSON_TRY(value.get_array().get(array));
      for (auto item : array) {
        floorjson::value element;
        SIMDJSON_TRY(std::move(item).get(element));
        SIMDJSON_TRY(visitValue(element, sink));
      }
      return simdjson::SUCCESS;
    }
    case floorjson::json_type::string: {
      std::string_view text;
      SIMDJSON_TRY(value.get_string().get(text));
      sink += text.size();
      return simdjson::SUCCESS;
    }
    case floorjson::json_type::number: {
      std::int64_t number = 0;
      SIMDJSON_TRY(value.get_int64().get(number));
      sink += static_cast<std::uint64_t>(number);
      return simdjson::SUCCESS;
    }
    case floorjson::json_type::boolean: {
      bool flag = false;
      SIMDJSON_TRY(value.get_bool().get(flag));
      sink += flag;
      return simdjson::SUCCESS;
    }
    case floorjson::json_type::null: {
      bool null = false;
      SIMDJSON_TRY(value.is_null().get(null));
      return simdjson::SUCCESS;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// One parser and one padded copy of the line, kept from line to line.
class TraceFloor {
 public:
  // False when the line is not one JSON object.
  bool read(const std::string& line) {
    if (padded.size() < line.size() + simdjson::SIMDJSON_PADDING) {
      padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
    }
    std::copy(line.begin(), line.end(), padded.begin());
    floorjson::document document;
    floorjson::object object;
    return !parser.iterate(padded.data(), line.size(), padded.size()).get(document) &&
           !document.get_object().get(object) && !visitObject(object, sink);
  }
  // What the pass read, so that no compiler leaves it out.
  std::uint64_t total() const { return sink; }

 private:
  floorjson::parser parser;
  std::vector<char> padded;
  std::uint64_t sink = 0;
};

}  // namespace
}  // namespace QRBBench
