// What the library's model checkers (QRBHazardModel.cpp, QRBErrorRegistryModel.cpp) share: the
// checker (Relacy) itself, and std::atomic's interface over its atomics, so that the code they
// check is compiled over the checker's atomics as written. Include it last: its macros (new,
// delete, the memory orders) must not reach the checked code's text. Its new and delete stay,
// so that the checker sees every object the model makes and frees; the memory-order macros go,
// so that the models name the standard's orders as the checked code does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>
#include <type_traits>

#include <relacy/relacy.hpp>
#undef memory_order_relaxed
#undef memory_order_consume
#undef memory_order_acquire
#undef memory_order_release
#undef memory_order_acq_rel
#undef memory_order_seq_cst

namespace QRBModel {

static_assert(static_cast<int>(std::memory_order_relaxed) == rl::mo_relaxed &&
                  static_cast<int>(std::memory_order_seq_cst) == rl::mo_seq_cst,
              "the checker's orders are the standard's, in the same order");

inline rl::memory_order toChecker(std::memory_order order) {
  return static_cast<rl::memory_order>(static_cast<int>(order));
}

// The caller's place, for the checker's reports.
#define QRB_HERE rl::debug_info(__builtin_FUNCTION(), __builtin_FILE(), __builtin_LINE())

// Pointers are held as integers: the checker's atomic pointers do not take pointers to const.
template <class T>
class CheckedAtomic {
  using Stored = std::conditional_t<std::is_pointer_v<T>, std::uintptr_t, T>;
  static Stored in(T v) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<std::uintptr_t>(v);
    } else {
      return v;
    }
  }
  static T out(Stored v) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(v);
    } else {
      return v;
    }
  }

 public:
  CheckedAtomic() : value(Stored()) {}
  CheckedAtomic(T initial) : value(in(initial)) {}  // NOLINT: as std::atomic's

  T load(std::memory_order order, rl::debug_info info = QRB_HERE) const {
    return out(value.load(toChecker(order), info));
  }
  void store(T v, std::memory_order order, rl::debug_info info = QRB_HERE) {
    value.store(in(v), toChecker(order), info);
  }
  T exchange(T v, std::memory_order order, rl::debug_info info = QRB_HERE) {
    return out(value(info).exchange(in(v), toChecker(order)));
  }
  bool compare_exchange_strong(T& expected, T desired, std::memory_order success,
                               std::memory_order failure, rl::debug_info info = QRB_HERE) {
    Stored seen = in(expected);
    const bool exchanged = value(info).compare_exchange_strong(
        seen, in(desired), toChecker(success), toChecker(failure));
    expected = out(seen);
    return exchanged;
  }
  bool compare_exchange_weak(T& expected, T desired, std::memory_order success,
                             std::memory_order failure, rl::debug_info info = QRB_HERE) {
    Stored seen = in(expected);
    const bool exchanged = value(info).compare_exchange_weak(seen, in(desired), toChecker(success),
                                                             toChecker(failure));
    expected = out(seen);
    return exchanged;
  }
  T fetch_add(T v, std::memory_order order, rl::debug_info info = QRB_HERE) {
    return value(info).fetch_add(v, toChecker(order));
  }
  T fetch_sub(T v, std::memory_order order, rl::debug_info info = QRB_HERE) {
    return value(info).fetch_sub(v, toChecker(order));
  }
  T fetch_or(T v, std::memory_order order, rl::debug_info info = QRB_HERE) {
    return value(info).fetch_or(v, toChecker(order));
  }
  T fetch_and(T v, std::memory_order order, rl::debug_info info = QRB_HERE) {
    return value(info).fetch_and(v, toChecker(order));
  }

 private:
  mutable rl::atomic<Stored> value;
};

// Runs the scenario `Test` `iterations` times under random schedules, or with 0 iterations
// under every schedule with at most `bound` preemptions; the checker reports to `log`.
template <class Test>
rl::test_result_e check(unsigned iterations, unsigned bound, std::ostream& log) {
  rl::test_params params;
  if (iterations != 0) {
    params.iteration_count = iterations;
    params.search_type = rl::random_scheduler_type;
  } else {
    params.search_type = rl::fair_context_bound_scheduler_type;
    params.context_bound = bound;
  }
  params.execution_depth_limit = 20000;
  params.output_stream = &log;
  params.progress_stream = &log;
  rl::simulate<Test>(params);
  return params.test_result;
}

// A scenario of a model: its name, its check<Test>, how many random runs it takes (0: every
// schedule within `bound` preemptions).
struct Scenario {
  const char* name;
  rl::test_result_e (*check)(unsigned, unsigned, std::ostream&);
  unsigned iterations;
  unsigned bound = 0;
};

// Runs `scenarios` in turn, ten times as long under QRB_STRESS=1 (make stress), printing one
// line each, `label` first. As built (`weakened` false) every scenario must pass; with an access
// weakened one must fail, and the run stops there. Returns the program's exit status.
template <std::size_t N>
int runScenarios(const Scenario (&scenarios)[N], const std::string& label, bool weakened) {
  const char* stress = std::getenv("QRB_STRESS");
  const unsigned scale = stress != nullptr && *stress != '\0' && *stress != '0' ? 10 : 1;
  // The checker allocates through its own operator new while it reports: the report goes to a
  // stream that allocates nothing, standard output, or none at all when a fault is expected.
  std::ostream quiet(nullptr);
  std::ostream& log = weakened ? quiet : std::cout;
  for (const Scenario& scenario : scenarios) {
    const rl::test_result_e result =
        scenario.check(scenario.iterations * scale, scenario.bound, log);
    std::cout << label << ": " << scenario.name << ": " << rl::test_result_str(result) << std::endl;
    if (result != rl::test_result_success) return weakened ? 0 : 1;
  }
  if (weakened) std::cout << "the weakened access went unnoticed\n";
  return weakened ? 1 : 0;
}

}  // namespace QRBModel
