// The table generations behind QRBSubscriberList, private to the library: their reference
// counts (the Tables side of the protocol in QRBHazardProtocol.h) and the edits a change makes,
// in place or into a copy. QRBSubscriberList.cpp decides which edit a change makes.
#pragma once

#include <cstdint>

#include "QRBLibCore/QRBSubscriberList.h"

namespace QRB {
namespace Details {

using Table = QRBSubscriberTable;

/// One entry, as a change adds it.
struct QRBEntry {
  void* receiver;
  const QRBRefCounter* counted;
  std::uint64_t serial;
  std::int32_t priority;
};

/// What a removal takes away: every entry of one receiver, or the one entry of a scoped
/// subscription (serial != 0, with its receiver). Matches nothing for a null receiver.
struct QRBEntryMatch {
  const void* receiver;
  std::uint64_t serial;
  bool operator()(const Table& table, std::uint32_t i) const noexcept {
    const QRBSubscriberEntry& entry = table.entries()[i];
    return serial != 0 ? entry.serial == serial : entry.receiver == receiver;
  }
};
constexpr QRBEntryMatch kNothing{nullptr, 0};

/// What a removal would take from a table: the entries still in it, how many of them it
/// matches, and where the first of those is.
struct QRBEntryCount {
  std::uint32_t live = 0;
  std::uint32_t matched = 0;
  std::uint32_t first = 0;
};

void retainCore(QRBSubscriberCore* core) noexcept;
/// Deletes the core with its last reference.
void releaseCore(QRBSubscriberCore* core) noexcept;

/// A generation's references, as the protocol sees them.
struct QRBTables {
  static void retain(std::uintptr_t table) noexcept;
  /// May destroy the generation, releasing its receivers and its core: never under a lock.
  static void release(std::uintptr_t table) noexcept;
  /// Whether anybody but the dispatcher holds the generation. Acquire: holds that were dropped
  /// finished their reads first.
  static bool heldByOthers(std::uintptr_t table) noexcept;

  /// Generations whose last reference went while a lock was held, destroyed with this object,
  /// after the lock.
  class Deferred {
   public:
    Deferred() = default;
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
    ~Deferred();
    /// Drops one reference to `table`; keeps the generation for later if it was the last.
    void drop(std::uintptr_t table) noexcept;
    /// Takes over what `other` keeps for later.
    void takeFrom(Deferred& other) noexcept;

   private:
    Table* dead = nullptr;
  };
};

/// Room for `size` entries and some growth, so that a dispatcher nobody is delivering on
/// subscribes in place most of the time.
std::uint32_t roomFor(std::uint32_t size) noexcept;
/// An empty generation of `core`; null when `mayThrow` is false and there is no memory.
Table* newTable(std::uint32_t capacity, QRBSubscriberCore* core, bool mayThrow);
/// Acquire-release, as for every counted object: the last release sees every reader's reads,
/// and releases the entries' receivers, then the core.
void releaseTable(const Table* table) noexcept;

/// Whether entry `i` is still in the table (under the lock).
bool isLive(const Table& table, std::uint32_t i) noexcept;
/// Whether a live entry matches.
bool holds(const Table& table, const QRBEntryMatch& match) noexcept;
/// Whether `entry` fits into `table` without a copy: room, and no removal stamps.
bool fitsInPlace(const Table& table) noexcept;

/// Into a generation nobody else holds (fitsInPlace). The entry's reference is the caller's.
void insertInPlace(Table* table, const QRBEntry& entry) noexcept;
/// A new generation: the live entries of `from` that `skip` does not match, each with a
/// reference of its own, plus `added` (if not null, with the caller's reference) after the
/// entries of equal priority. Null when `mayThrow` is false and there is no memory.
Table* copyTable(const Table& from, const QRBEntryMatch& skip, const QRBEntry* added,
                 bool mayThrow);
QRBEntryCount countEntries(const Table& table, const QRBEntryMatch& match) noexcept;
/// Removes the matching live entries, the first at `count.first`, from a generation nobody else
/// holds. Their references (all to one receiver) are counted into `refs`, with the receiver in
/// `receiver`, for the caller to drop after the lock.
void eraseInPlace(Table* table, const QRBEntryMatch& match, const QRBEntryCount& count,
                  const QRBRefCounter*& receiver, std::uint32_t& refs) noexcept;
/// The removal that needs no memory, for a generation that deliveries hold: the matching
/// entries are stamped with the next version, which views taken from now on skip and views
/// taken before do not. Their references stay in the generation until it goes.
void stamp(Table* table, const QRBEntryMatch& match) noexcept;

}  // namespace Details
}  // namespace QRB
