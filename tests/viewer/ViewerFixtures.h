// Page data the viewer's tests draw: small replays whose every item is known,
// and the same replay with every text of it made hostile.
//
//   oneHost()   a migration between two hosts over a time axis: two host
//               lanes, an environment that moves through the journal, one
//               whose parent goes, one that leaves the cache and one with a
//               status that has no name, two refused lines;
//   group()     three hosts' recordings of two environments, each with one
//               row per host, where the hosts disagree for a while
//               (resolved) and until the end;
//   lines()     a replay whose lines have no time, over line numbers;
//   hostile()   oneHost() with every text (title, files, EIDs, names, host
//               names, labels, records, journal texts, refusals) one of
//               kHostileTexts, so it has the same shape as oneHost();
//   summarised() a busy replay; with summarisedPageBytes() as the page's
//               limit the writer summarises most of its lanes;
//   centuries() one lane over the whole range of trace times, 1677 to 2262;
//   empty()     no line at all.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qrbreplay/viewer/PageData.h"

namespace QRBTest {

extern const std::vector<std::string> kHostileTexts;

QRB::Replay::PageData oneHost();
QRB::Replay::PageData group();
QRB::Replay::PageData lines();
QRB::Replay::PageData hostile();
QRB::Replay::PageData summarised();
QRB::Replay::PageData centuries();
QRB::Replay::PageData empty();
std::size_t summarisedPageBytes();

}  // namespace QRBTest
