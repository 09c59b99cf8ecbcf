#pragma once
// The cost model of a url-filter: the automaton the browser's content-blocker compiler builds for
// it, counted in states without building it, so that a filter that would take the compiler too
// long is left out before it reaches the browser.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fendrel::rule_cost {

/// A set of ASCII characters.
struct CharSet {
  std::uint64_t bits[2] = {0, 0};
  void add(unsigned c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
  void addRange(unsigned low, unsigned high) {
    for (unsigned c = low; c <= high && c < 128; ++c) add(c);
  }
  bool has(unsigned c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
  bool empty() const { return (bits[0] | bits[1]) == 0; }
  CharSet complement() const { return {{~bits[0], ~bits[1]}}; }
  /// The browser matches url-filters without regard to letter case: a letter stands for both.
  CharSet caseFolded() const {
    // Upper-case letters are bits 1 to 26 of the second word, lower-case ones bits 33 to 58.
    constexpr std::uint64_t kLetters = (std::uint64_t{1} << 26) - 1;
    const std::uint64_t letters = ((bits[1] >> 1) | (bits[1] >> 33)) & kLetters;
    return {{bits[0], bits[1] | (letters << 1) | (letters << 33)}};
  }
  static CharSet single(unsigned c) {
    CharSet set;
    set.add(c);
    return set;
  }
  /// "." matches every character but the line ends.
  static CharSet any() {
    CharSet set = CharSet{}.complement();
    set.bits[0] &= ~((std::uint64_t{1} << '\n') | (std::uint64_t{1} << '\r'));
    return set;
  }
};

/// The automaton the browser's compiler builds for one url-filter, as places in the filter (one
/// for each term that matches a character) and which place can follow which, and the number of
/// states of its deterministic form: one for every set of places a URL can be at once. Built
/// term by term while the filter is read. Without alternatives, a filter is a sequence of terms
/// and groups, each maybe repeated, so first, last and optional describe each part.
class MatcherStates {
 public:
  /// `maxPlaces` bounds the number of terms (a filter's length does); `floating` when a match
  /// can start anywhere (no leading "^").
  MatcherStates(std::size_t maxPlaces, bool floating)
      : words_((maxPlaces + 1 + 63) / 64), floating_(floating),
        follow_(maxPlaces * words_, 0) {
    sequences_.push_back(part());
  }

  /// A term matching one character of `chars`; an empty set (the end of the URL) adds no place.
  void term(CharSet chars) {
    pending_ = part();
    if (chars.empty()) return;
    const std::size_t place = chars_.size();
    chars_.push_back(chars.caseFolded());
    set(pending_.first, place);
    set(pending_.last, place);
    pending_.optional = false;
  }
  void openGroup() { sequences_.push_back(part()); }
  /// The group just closed becomes the pending term.
  void closeGroup() {
    pending_ = std::move(sequences_.back());
    sequences_.pop_back();
  }
  /// Applies the repetition `kind` ('*', '+', '?' or '\0') to the pending term and appends it.
  void repeat(char kind) {
    Part& item = pending_;
    if (kind == '*' || kind == '+') followAll(item.last, item.first);
    if (kind == '*' || kind == '?') item.optional = true;
    Part& sequence = sequences_.back();
    followAll(sequence.last, item.first);
    if (sequence.optional) orInto(sequence.first, item.first);
    if (item.optional) {
      orInto(sequence.last, item.last);
    } else {
      sequence.last = item.last;
    }
    sequence.optional = sequence.optional && item.optional;
  }

  /// Whether the deterministic form provably has more than `limit` states, from one chain of its
  /// places alone, in time that grows with the filter's length rather than with its states.
  ///
  /// A chain is a run of places q1..qm where q1 follows a place that is always live (the start
  /// of a filter that can match anywhere, or a place repeated with "*" or "+" over characters
  /// that keep it live) and each later place has the one before as its only predecessor, as the
  /// terms of a sequence do. Take a block of the chain's first p characters r1..rp (r1 from q1's
  /// characters, each later one from its place's characters but not q1's, so that no match starts
  /// inside a block) and a character z that no match starts with. Where the chain's places from
  /// p+1 to m all take z and the block's characters, every text of blocks and z's, cut to its last
  /// m characters, leaves a different set of chain places live: one for each block start within
  /// reach. Those texts are counted with the recurrence of tilings by pieces of length 1 and p;
  /// more states can only come from the places outside the chain. ("a" and 16 "." give exactly
  /// 2^17 = 131,072 states this way, "ab" and 22 "." 121,393.)
  bool provablyExceeds(std::size_t limit) const;

  /// Whether the deterministic form has more than `limit` states, or more than `placeLimit`
  /// places in all its states together, or counting them needs more than `work` word operations
  /// or more memory than kMaxMatcherStateWords.
  bool exceeds(std::size_t limit, std::size_t placeLimit, std::size_t work) const;

 private:
  using Bits = std::vector<std::uint64_t>;
  struct Part {
    Bits first, last;
    bool optional = true;
  };

  Part part() const { return {Bits(words_, 0), Bits(words_, 0), true}; }
  static bool has(const Bits& bits, std::size_t place) { return (bits[place / 64] >> (place % 64)) & 1; }
  Bits row(std::size_t place) const {
    return Bits(follow_.begin() + static_cast<std::ptrdiff_t>(place * words_),
                follow_.begin() + static_cast<std::ptrdiff_t>((place + 1) * words_));
  }

  /// The tiling count of provablyExceeds for one chain, over blocks of up to `longestBlock`.
  bool chainExceeds(const std::vector<std::size_t>& chain, const CharSet& keepsSource, std::size_t limit,
                    std::size_t longestBlock) const;
  static void set(Bits& bits, std::size_t place) { bits[place / 64] |= std::uint64_t{1} << (place % 64); }
  static void orInto(Bits& into, const Bits& from) {
    for (std::size_t w = 0; w < into.size(); ++w) into[w] |= from[w];
  }
  /// Every place of `from` can be followed by every place of `to`.
  void followAll(const Bits& from, const Bits& to) {
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::uint64_t word = from[w]; word; word &= word - 1) {
        std::uint64_t* row = &follow_[(w * 64 + static_cast<std::size_t>(std::countr_zero(word))) * words_];
        for (std::size_t v = 0; v < words_; ++v) row[v] |= to[v];
      }
    }
  }

  std::size_t words_;
  bool floating_;
  std::vector<std::uint64_t> follow_;
  std::vector<CharSet> chars_;
  std::vector<Part> sequences_;
  Part pending_;
};

}  // namespace fendrel::rule_cost
