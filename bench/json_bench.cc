// JSON parse and print through base::json::JsonValue against raw jansson
// (the wrapper's own engine) and RapidJSON, in one run, on a small message
// and on a large document. The figure that matters is the wrapper's overhead
// over raw jansson.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jansson.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "xqt/json/json_value.h"

namespace {

using Clock = std::chrono::steady_clock;

// Small: one request-sized object. Large: an array of such objects.
std::string SmallDocument(int index) {
  // Covers every kind of JSON value: object, array, string, integer, real, boolean and null. The
  // index appears twice, so the length grows with its digits.
  return "{\"id\":" + std::to_string(index) + ",\"name\":\"participant " + std::to_string(index) +
         "\",\"muted\":false,\"volume\":0.75,\"roles\":[\"host\",\"speaker\"],"
         "\"device\":{\"os\":\"linux\",\"version\":\"12.4\",\"cores\":8},\"token\":null}";
}

std::string LargeDocument(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    // The comma goes before each element but the first, so none trails; a count of 0 gives "[]".
    if (i)
      text += ",";
    text += SmallDocument(i);
  }
  return text + "]";
}

// Nanoseconds per call of each contender: the median of 9 rounds of
// `iterations` calls. The contenders take turns within each round, so a
// change of machine load hits all of them alike.
std::vector<double> Measure(int iterations, const std::vector<std::function<void()>>& calls) {
  // One list of times per contender, in the order of `calls`. The medians come back in that order,
  // which is what lets callers read them by fixed index.
  std::vector<std::vector<double>> rounds(calls.size());
  for (int round = 0; round < 9; ++round) {
    for (size_t c = 0; c < calls.size(); ++c) {
      // The clock is read around the whole batch, not each call, so its own cost is divided by
      // `iterations`.
      auto start = Clock::now();
      for (int i = 0; i < iterations; ++i)
        calls[c]();
      std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
      rounds[c].push_back(elapsed.count() / iterations);
    }
  }
  std::vector<double> medians;
  for (auto& times : rounds) {
    std::sort(times.begin(), times.end());
    // Nine sorted rounds make index 4 the true middle, so a few slow rounds do not move the
    // result.
    medians.push_back(times[times.size() / 2]);
  }
  return medians;
}

// Each contender adds a size taken from its result. As accesses to a volatile must be kept, the
// compiler cannot discard the work that yields the size.
volatile size_t g_sink = 0;

// Nanoseconds per call for one input, either parsing or printing.
struct Row {
  double wrapper;
  double jansson;
  double rapidjson;
};

void Print(const char* what, const std::string& text, const Row& row) {
  // Bytes per nanosecond scaled to units of 2^20 bytes per second: 1048576 bytes in 1000000 ns is
  // 1000 MB/s. The print rows also use the input's length, not that of the text produced.
  auto mb_per_s = [&](double ns) { return text.size() / ns * 1e9 / (1 << 20); };
  // Overhead is relative to raw jansson: 120 ns against 100 ns shows as +20.0%, and a negative
  // figure means the wrapper was faster.
  std::printf(
      "%-14s %8zu B  wrapper %10.0f ns (%7.1f MB/s)  jansson %10.0f ns (%7.1f MB/s)"
      "  rapidjson %10.0f ns (%7.1f MB/s)  overhead %+5.1f%%\n",
      what, text.size(), row.wrapper, mb_per_s(row.wrapper), row.jansson, mb_per_s(row.jansson),
      row.rapidjson, mb_per_s(row.rapidjson), (row.wrapper / row.jansson - 1.0) * 100.0);
}

Row ParseRow(const std::string& text, int iterations) {
  const unsigned len = static_cast<unsigned>(text.size());
  std::vector<double> times =
      Measure(iterations, {[&] {
                             // Made inside the call, so building and destroying the value are both
                             // timed, as with the other two contenders.
                             base::json::JsonValue value;
                             value.ParseFromJson(text.data(), len, 0);
                             g_sink = g_sink + value.Size();
                           },
                           [&] {
                             json_t* value = json_loadb(text.data(), text.size(), 0, nullptr);
                             // json_array_size() returns 0 for anything but an array, so the small
                             // document, an object, adds nothing here.
                             g_sink = g_sink + json_array_size(value);
                             // json_loadb() returned a new reference; dropping it frees the tree
                             // within the timed call.
                             json_decref(value);
                           },
                           [&] {
                             rapidjson::Document document;
                             document.Parse(text.data(), text.size());
                             // RapidJSON allows Size() only on an array, hence the check before
                             // it.
                             g_sink = g_sink + (document.IsArray() ? document.Size() : 0);
                           }});
  return Row{times[0], times[1], times[2]};
}

// Parses once per library up front, so only the printing is timed.
Row PrintRow(const std::string& text, int iterations) {
  base::json::JsonValue wrapped;
  wrapped.ParseFromJson(text.data(), static_cast<unsigned>(text.size()), 0);
  json_t* raw = json_loadb(text.data(), text.size(), 0, nullptr);
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  // Stops before timing if an input failed to load, since the jansson call below would otherwise
  // print from a null pointer. The wrapper is judged by whether it prints any text.
  if (!raw || document.HasParseError() || wrapped.ToStyledString().empty()) {
    std::fprintf(stderr, "benchmark input does not parse\n");
    std::exit(1);
  }

  // Every contender ends with the text in a std::string, as callers need it.
  std::vector<double> times =
      Measure(iterations, {[&] { g_sink = g_sink + wrapped.ToStyledString().size(); },
                           [&] {
                             char* printed = json_dumps(raw, JSON_ENCODE_ANY);
                             std::string copy(printed);
                             // json_dumps() hands over a malloc'd string that the caller must
                             // free.
                             free(printed);
                             g_sink = g_sink + copy.size();
                           },
                           [&] {
                             // A new buffer for each call, so its growth is part of the time.
                             rapidjson::StringBuffer buffer;
                             rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                             document.Accept(writer);
                             std::string copy(buffer.GetString(), buffer.GetSize());
                             g_sink = g_sink + copy.size();
                           }});
  // Released only after Measure() is done, because the timed calls use it by reference.
  json_decref(raw);
  return Row{times[0], times[1], times[2]};
}

}  // namespace

int main() {
  const std::string small = SmallDocument(42);
  const std::string large = LargeDocument(5000);
  std::printf("JSON: base::json::JsonValue vs raw jansson vs RapidJSON (median of 9 rounds)\n");
  // The iteration counts offset the sizes: a round handles 20000 small objects, or 20 passes over
  // 5000 objects, 100000 in all.
  Print("parse small", small, ParseRow(small, 20000));
  Print("parse large", large, ParseRow(large, 20));
  Print("print small", small, PrintRow(small, 20000));
  Print("print large", large, PrintRow(large, 20));
  return 0;
}
