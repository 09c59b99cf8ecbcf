// The rule checker's verdict on url-filters that the browser's compiler would take too long for
// ("a" followed by 17 "." and a path: every such rule is left out), beside the same number of
// ordinary filters of real lists, alternating. N is the number of filters of each side.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/core/RuleCompiler/RuleChecker.h"
#include "bench/SideBySide.h"

namespace {

std::vector<std::string> costlyFilters(int count) {
  std::vector<std::string> filters;
  for (int i = 0; i < count; ++i) filters.push_back("a" + std::string(17, '.') + "/ad" + std::to_string(i));
  return filters;
}

std::vector<std::string> ordinaryFilters(int count) {
  std::vector<std::string> filters;
  for (int i = 0; i < count; ++i) {
    filters.push_back("^https?://([^/]+\\.)?ads" + std::to_string(i) + "\\.example\\.net[/:]");
  }
  return filters;
}

std::string judgeAll(const std::vector<std::string>& filters, fendrel::URLFilterVerdict expected) {
  for (const auto& filter : filters) {
    if (fendrel::judgeURLFilter(filter) != expected) return "unexpected verdict for " + filter;
  }
  return "";
}

void BM_CostlyURLFilters(benchmark::State& state) {
  const auto costly = costlyFilters(static_cast<int>(state.range(0)));
  const auto ordinary = ordinaryFilters(static_cast<int>(state.range(0)));
  bench::runSideBySide(state, {
                                  {"costly", [&] { return judgeAll(costly, fendrel::URLFilterVerdict::TooCostly); }},
                                  {"ordinary", [&] { return judgeAll(ordinary, fendrel::URLFilterVerdict::Supported); }},
                              });
}
BENCHMARK(BM_CostlyURLFilters)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
