// Page data of a made-up replay of any size, for the benchmarks and the
// tests of the page's bounds: environments that change status, move between
// hosts through the journal, leave the cache and come back, over a time
// axis, each change with the detail a replay would give it.
//
//   QRB::Replay::SyntheticPageOptions options;
//   options.events = 1000000;
//   const QRB::Replay::PageData data = QRB::Replay::syntheticPage(options);
//
// Every event touches one lane: a status change (a mark with its detail),
// a move (a journal span, then a band under the new host and a minor label),
// a move given up (a journal span and a key-moment label), or leaving the
// cache (a cross; the next event of the lane brings it back). Details are
// made for the first `details` marks and shared by the later ones, so that
// 10^7 events fit in memory. The same options give the same data.
//
// Not supported: groups (one row per lane). Free of shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qrbreplay/viewer/PageData.h"

namespace QRB {
namespace Replay {

struct SyntheticPageOptions {
  std::size_t events = 1000;
  std::size_t lanes = 1000;
  std::size_t hosts = 16;
  std::uint64_t seed = 1;
  std::size_t details = 1000000;
};

PageData syntheticPage(const SyntheticPageOptions& options);

}  // namespace Replay
}  // namespace QRB
