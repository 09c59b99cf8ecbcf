#include "app/core/RuleCompiler/URLFilterMatcherStates.h"

#include <algorithm>
#include <bit>

namespace fendrel::rule_cost {
namespace {

/// The most words the states found may take (32 MiB). Only a long filter with many states comes
/// near it (8,192 places and 32,000 states, 4,096 places and 64,000), which takes WebKit over a
/// second as well.
constexpr std::size_t kMaxMatcherStateWords = std::size_t{1} << 22;

}  // namespace

bool MatcherStates::provablyExceeds(std::size_t limit) const {
  const std::size_t places = chars_.size();
  if (places == 0) return false;
  // Predecessor counts and the always-live sources of each place.
  std::vector<std::uint32_t> predecessors(places, 0);
  const Bits& first = sequences_.front().first;
  for (std::size_t place = 0; place < places; ++place) {
    if (has(first, place)) ++predecessors[place];
    const std::uint64_t* row = &follow_[place * words_];
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::uint64_t word = row[w]; word; word &= word - 1) {
        ++predecessors[w * 64 + static_cast<std::size_t>(std::countr_zero(word))];
      }
    }
  }
  // Candidates for q1, each with the characters that keep its source live.
  std::vector<std::pair<std::size_t, CharSet>> starts;
  if (floating_) {
    for (std::size_t place = 0; place < places; ++place) {
      if (has(first, place)) starts.emplace_back(place, CharSet{}.complement());
    }
  }
  for (std::size_t source = 0; source < places; ++source) {
    if (!has(row(source), source)) continue;
    for (std::size_t place = 0; place < places; ++place) {
      if (place != source && has(row(source), place)) starts.emplace_back(place, chars_[source]);
    }
  }
  constexpr std::size_t kMostStarts = 64, kLongestChain = 256, kLongestBlock = 8;
  if (starts.size() > kMostStarts) starts.resize(kMostStarts);
  std::vector<std::size_t> chain;
  for (const auto& [q1, keepsSource] : starts) {
    chain.assign(1, q1);
    while (chain.size() < kLongestChain) {
      const std::size_t last = chain.back();
      std::size_t next = places;
      for (std::size_t place = 0; place < places && next == places; ++place) {
        if (place != last && predecessors[place] == 1 && has(row(last), place)) next = place;
      }
      if (next == places) break;
      chain.push_back(next);
    }
    if (chainExceeds(chain, keepsSource, limit, kLongestBlock)) return true;
  }
  return false;
}

bool MatcherStates::exceeds(std::size_t limit, std::size_t placeLimit, std::size_t work) const {
  const std::size_t places = chars_.size();
  // A state is the set of places a URL can be at, with the start (bit `places`) while a match
  // can still begin: always when floating, else only before the first character.
  const std::size_t words = (places + 1 + 63) / 64;
  const std::size_t start = places;
  // Characters that no place tells apart lead to the same state: one class each.
  std::vector<Bits> classes(128, Bits(words, 0));
  for (std::size_t place = 0; place < places; ++place) {
    for (unsigned c = 0; c < 128; ++c) {
      if (chars_[place].has(c)) set(classes[c], place);
    }
  }
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  // The places that can follow each place, as a list where that is shorter than the row: a
  // filter's terms mostly lead to the next one only.
  std::vector<std::uint32_t> rowStart(places + 1, 0), targets;
  std::vector<std::uint8_t> dense(places, 0);
  for (std::size_t place = 0; place < places; ++place) {
    const std::uint64_t* row = &follow_[place * words_];
    std::size_t count = 0;
    for (std::size_t w = 0; w < words; ++w) count += static_cast<std::size_t>(std::popcount(row[w]));
    rowStart[place] = static_cast<std::uint32_t>(targets.size());
    if (count > words) {
      dense[place] = 1;
      continue;
    }
    for (std::size_t w = 0; w < words; ++w) {
      for (std::uint64_t word = row[w]; word; word &= word - 1) {
        targets.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
      }
    }
  }
  rowStart[places] = static_cast<std::uint32_t>(targets.size());
  const Bits first(sequences_.front().first.begin(), sequences_.front().first.begin() + static_cast<std::ptrdiff_t>(words));

  // The states found, one after the other, and an open-addressing table of their numbers + 1.
  std::vector<std::uint64_t> found;
  std::vector<std::uint32_t> table(1024, 0);
  std::size_t count = 0;
  std::size_t placeSum = 0;  // the start counts as a place too: one more per state at most
  auto hash = [&](const std::uint64_t* bits) {
    std::uint64_t h = 0x9E3779B97F4A7C15u;
    for (std::size_t w = 0; w < words; ++w) h = (h ^ bits[w]) * 0xFF51AFD7ED558CCDu;
    // Products carry low bits only upwards: fold the high ones down before the table's mask.
    h ^= h >> 32;
    h *= 0xC4CEB9FE1A85EC53u;
    return static_cast<std::size_t>(h ^ (h >> 29));
  };
  // Adds `bits` unless found before; false when the limit is passed.
  auto add = [&](const std::uint64_t* bits) {
    if (2 * (count + 1) > table.size()) {
      std::vector<std::uint32_t> bigger(table.size() * 2, 0);
      for (std::size_t n = 0; n < count; ++n) {
        std::size_t slot = hash(&found[n * words]) & (bigger.size() - 1);
        while (bigger[slot]) slot = (slot + 1) & (bigger.size() - 1);
        bigger[slot] = static_cast<std::uint32_t>(n + 1);
      }
      table = std::move(bigger);
    }
    std::size_t slot = hash(bits) & (table.size() - 1);
    while (table[slot]) {
      if (std::equal(bits, bits + words, &found[(table[slot] - 1) * words])) return true;
      slot = (slot + 1) & (table.size() - 1);
    }
    if (count == limit || (count + 1) * words > kMaxMatcherStateWords) return false;
    for (std::size_t w = 0; w < words; ++w) placeSum += static_cast<std::size_t>(std::popcount(bits[w]));
    if (placeSum > placeLimit) return false;
    table[slot] = static_cast<std::uint32_t>(++count);
    found.insert(found.end(), bits, bits + words);
    return true;
  };
  Bits bits(words, 0), reach(words, 0), next(words, 0);
  set(bits, start);
  add(bits.data());
  std::size_t spent = 0;
  bool reachedNothing = false;  // the state of no place (but the start) was added
  for (std::size_t n = 0; n < count; ++n) {
    std::copy_n(&found[n * words], words, bits.begin());
    // Every place that can come next, whatever the character.
    std::fill(reach.begin(), reach.end(), 0);
    for (std::size_t w = 0; w < words; ++w) {
      for (std::uint64_t word = bits[w]; word; word &= word - 1) {
        const std::size_t place = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
        if (place == start) {
          orInto(reach, first);
          spent += words;
        } else if (dense[place]) {
          const std::uint64_t* row = &follow_[place * words_];
          for (std::size_t v = 0; v < words; ++v) reach[v] |= row[v];
          spent += words;
        } else {
          for (std::uint32_t t = rowStart[place]; t < rowStart[place + 1]; ++t) set(reach, targets[t]);
          spent += rowStart[place + 1] - rowStart[place] + 1;
        }
      }
    }
    // The words of `reach` that hold places: a long filter's states mostly reach one or two
    // places, which most classes miss, all leading to the same state of no place.
    std::size_t low = 0;
    while (low < words && !reach[low]) ++low;
    std::size_t high = low;  // an empty `reach` leaves the range empty
    for (std::size_t w = low; w < words; ++w) {
      if (reach[w]) high = w + 1;
    }
    for (const Bits& accepts : classes) {
      bool hits = false;
      for (std::size_t w = low; w < high; ++w) hits |= (reach[w] & accepts[w]) != 0;
      spent += high - low + 1;
      if (!hits && reachedNothing) continue;
      reachedNothing = reachedNothing || !hits;
      for (std::size_t w = 0; w < words; ++w) next[w] = reach[w] & accepts[w];
      if (floating_) set(next, start);
      spent += 2 * words;
      if (!add(next.data())) return true;
    }
    if (spent > work) return true;
  }
  return false;
}

bool MatcherStates::chainExceeds(const std::vector<std::size_t>& chain, const CharSet& keepsSource,
                                 std::size_t limit, std::size_t longestBlock) const {
  const CharSet& opening = chars_[chain[0]];
  CharSet block;  // the block's characters
  for (std::size_t p = 1; p <= std::min(longestBlock, chain.size()); ++p) {
    // The block's p-th character: any of its place's characters but the opening ones.
    CharSet candidates = chars_[chain[p - 1]];
    if (p > 1) candidates.bits[0] &= ~opening.bits[0], candidates.bits[1] &= ~opening.bits[1];
    if (candidates.empty()) return false;
    unsigned pick = 0;
    while (!candidates.has(pick)) ++pick;
    block.add(pick);
    if (!keepsSource.has(pick)) return false;
    std::size_t best = 0;  // the longest reach m over the choices of z
    for (unsigned z = 0; z < 128; ++z) {
      if (opening.has(z) || !keepsSource.has(z)) continue;
      std::size_t m = p;
      while (m < chain.size()) {
        const CharSet& next = chars_[chain[m]];
        if (!next.has(z) || (block.bits[0] & ~next.bits[0]) || (block.bits[1] & ~next.bits[1])) break;
        ++m;
      }
      best = std::max(best, m);
    }
    if (best <= p) continue;
    // tilings[L]: texts of length L made of whole blocks and z's; a text may end inside a block.
    std::vector<std::size_t> tilings(best + 1, 0);
    tilings[0] = 1;
    for (std::size_t length = 1; length <= best; ++length) {
      tilings[length] = std::min(limit + 1, tilings[length - 1] + (length >= p ? tilings[length - p] : 0));
    }
    std::size_t texts = 0;
    for (std::size_t cut = 0; cut < p && cut <= best; ++cut) texts = std::min(limit + 1, texts + tilings[best - cut]);
    if (texts > limit) return true;
  }
  return false;
}

}  // namespace fendrel::rule_cost
